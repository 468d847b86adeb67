#include "TesseractRecognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "Processors.hpp"
#include "WordSplitter.hpp"

#include <omp.h>

#include <cstdlib>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <thread>

struct TesseractRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

namespace {
struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};
struct IteratorDeleter {
    void operator()(tesseract::ResultIterator* iterator) const { delete iterator; }
};
} // namespace

// One engine lent to one recognition; given back on every path.
class TesseractRecognizer::Lease {
public:
    explicit Lease(TesseractRecognizer& owner) : owner_(owner), engine_(owner.acquire()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease()
    {
        engine_->api.Clear();
        owner_.release(std::move(engine_));
    }
    tesseract::TessBaseAPI& api() { return engine_->api; }

private:
    TesseractRecognizer& owner_;
    std::unique_ptr<Engine> engine_;
};

void TesseractRecognizer::limitEngineThreads(char** argv) noexcept
{
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) {
        return;
    }
    if (setenv("OMP_THREAD_LIMIT", "1", 1) == 0) {
        execv("/proc/self/exe", argv);
    }
}

int TesseractRecognizer::engineCount() noexcept
{
    return static_cast<int>(std::clamp(availableProcessors(), 1u, static_cast<unsigned>(maximumEngines)));
}

TesseractRecognizer::TesseractRecognizer()
{
    idle_.reserve(maximumEngines); // giving an engine back never allocates
    // Parallel work is ours (one engine per thread); the engine's own OpenMP
    // threads only cost CPU time.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    // Leptonica, under the engine, reports its own troubles on standard
    // error; a run of ours prints nothing.
    setMsgSeverity(L_SEVERITY_NONE);
}

TesseractRecognizer::~TesseractRecognizer() = default;

std::unique_ptr<TesseractRecognizer::Engine> TesseractRecognizer::acquire()
{
    slots_.acquire();
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Engine> engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
    }
    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>();
    } catch (...) {
        slots_.release();
        throw;
    }
    // Without dictionaries the engine reads what is printed, uncorrected;
    // its own messages go nowhere.
    std::vector<std::string> names{"load_system_dawg", "load_freq_dawg",  "load_punc_dawg",  "load_number_dawg",
                                   "load_unambig_dawg", "load_bigram_dawg", "tessedit_do_invert", "debug_file"};
    std::vector<std::string> values{"0", "0", "0", "0", "0", "0", "0", "/dev/null"};
    // One engine loads at a time: loading holds the model file and its
    // parsed form at once, which would add up across threads.
    static std::mutex loading;
    const std::lock_guard loadingLock(loading);
    if (engine->api.Init(dataPath, languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        slots_.release();
        throw TextRecognitionError("the text recognition model cannot be loaded");
    }
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

void TesseractRecognizer::release(std::unique_ptr<Engine> engine) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }
    slots_.release();
}

std::vector<RecognizedText> TesseractRecognizer::recognize(const Bitmap& image)
{
    omp_set_num_threads(1);
    Lease lease(*this);
    tesseract::TessBaseAPI& api = lease.api();

    // The picture as it looks on white paper, in grey: the engine reads
    // luminance only, and one byte per pixel keeps its copies small.
    const int width = image.width();
    const int height = image.height();
    std::vector<unsigned char> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = image.pixel(0, row);
        unsigned char* out = grey.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x, in += 4) {
            const unsigned paper = 255u - in[3];
            const unsigned r = std::min(255u, in[0] + paper);
            const unsigned g = std::min(255u, in[1] + paper);
            const unsigned b = std::min(255u, in[2] + paper);
            out[x] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
        }
    }
    api.SetImage(grey.data(), width, height, 1, width);
    api.SetSourceResolution(pixelsPerInch);
    const int status = api.Recognize(nullptr);
    std::vector<RecognizedText> lines;
    if (status != 0) {
        throw TextRecognitionError("text recognition failed");
    }

    const double w = width;
    const double h = height;
    // Pixel box (top-left origin) to a normalised box with origin bottom-left.
    auto normalised = [&](int left, int top, int right, int bottom) {
        return Rect{left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h};
    };

    std::unique_ptr<tesseract::ResultIterator, IteratorDeleter> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
        RecognizedText* line = nullptr;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line == nullptr) {
                int left = 0, top = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                lines.push_back(RecognizedText{{}, normalised(left, top, right, bottom), {}});
                line = &lines.back();
            } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
                line->text.push_back(' ');
            }
            std::unique_ptr<char, TextDeleter> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (!symbol || WordSplitter::wordRanges(symbol.get()).empty()) {
                continue; // nothing, or only whitespace
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
            const std::size_t begin = line->text.size();
            line->text.append(symbol.get());
            line->symbols.push_back(RecognizedSymbol{TextRange{begin, line->text.size()}, normalised(left, top, right, bottom)});
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    it.reset();
    // Lines without a visible character carry nothing; nor do the spaces
    // left at their end.
    std::erase_if(lines, [](const RecognizedText& line) { return line.symbols.empty(); });
    for (RecognizedText& line : lines) {
        line.text.resize(line.symbols.back().range.end);
    }
    return lines;
}
