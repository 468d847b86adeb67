#include "TesseractRecognizer.hpp"

#include "Processors.hpp"
#include "Support/Utf8.hpp"
#include "UnicodeText.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

struct TesseractRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

namespace {

// The model without its word list: recognition runs without dictionary
// correction, and the list (almost all of the file) would only be copied
// into every engine. The file is a table of component offsets followed by
// the components; the copy keeps every other component, in order.
std::vector<char> modelWithoutWordList(const std::string& path) {
    constexpr std::uint32_t wordList = 19; // the LSTM word dictionary
    constexpr std::uint32_t mostComponents = 1000;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::int64_t size = in.tellg();
    in.seekg(0);
    std::uint32_t count = 0;
    in.read(reinterpret_cast<char*>(&count), sizeof count);
    if (!in || count == 0 || count > mostComponents) {
        throw TextRecognitionError("the text recognition model cannot be read");
    }
    std::vector<std::int64_t> offsets(count);
    in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(sizeof(std::int64_t) * count));
    std::vector<std::int64_t> kept(count, -1);
    std::vector<char> model(sizeof count + sizeof(std::int64_t) * count);
    for (std::uint32_t i = 0; i < count && in; ++i) {
        if (offsets[i] < 0 || i == wordList) {
            continue;
        }
        std::int64_t end = size;
        for (std::uint32_t j = i + 1; j < count; ++j) {
            if (offsets[j] >= 0) {
                end = offsets[j];
                break;
            }
        }
        if (end < offsets[i] || end > size) {
            throw TextRecognitionError("the text recognition model cannot be read");
        }
        kept[i] = static_cast<std::int64_t>(model.size());
        model.resize(model.size() + static_cast<std::size_t>(end - offsets[i]));
        in.seekg(offsets[i]);
        in.read(model.data() + kept[i], end - offsets[i]);
    }
    if (!in) {
        throw TextRecognitionError("the text recognition model cannot be read");
    }
    std::memcpy(model.data(), &count, sizeof count);
    std::memcpy(model.data() + sizeof count, kept.data(), sizeof(std::int64_t) * count);
    return model;
}

// True for a symbol of white space only (or none), as the engine gives
// spaces between words.
bool isBlank(const char* symbol) {
    const std::u32string characters = support::decodeUtf8(symbol);
    return std::all_of(characters.begin(), characters.end(), [](char32_t c) { return UnicodeText::isWhitespace(c); });
}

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
    ~Lease() {
        engine_->api.Clear();
        owner_.release(std::move(engine_));
    }
    tesseract::TessBaseAPI& api() { return engine_->api; }

private:
    TesseractRecognizer& owner_;
    std::unique_ptr<Engine> engine_;
};

void TesseractRecognizer::limitEngineThreads(char** argv) noexcept {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) {
        return;
    }
    if (setenv("OMP_THREAD_LIMIT", "1", 1) == 0) {
        execv("/proc/self/exe", argv);
    }
}

int TesseractRecognizer::engineCount() noexcept {
    return static_cast<int>(std::clamp(availableProcessors(), 1u, static_cast<unsigned>(maximumEngines)));
}

TesseractRecognizer::TesseractRecognizer() {
    idle_.reserve(maximumEngines); // giving an engine back never allocates
    // Leptonica, under the engine, reports its own troubles on standard
    // error; a run of ours prints nothing.
    setMsgSeverity(L_SEVERITY_NONE);
}

TesseractRecognizer::~TesseractRecognizer() = default;

std::unique_ptr<TesseractRecognizer::Engine> TesseractRecognizer::acquire() {
    slots_.acquire();
    // The slot goes back unless an engine leaves with it.
    struct Slot {
        std::counting_semaphore<maximumEngines>& slots;
        bool kept = false;
        ~Slot() {
            if (!kept) {
                slots.release();
            }
        }
    } slot{slots_};
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Engine> engine = std::move(idle_.back());
            idle_.pop_back();
            slot.kept = true;
            return engine;
        }
    }
    auto engine = std::make_unique<Engine>();
    // Without dictionaries the engine reads what is printed, uncorrected;
    // its own messages go nowhere.
    std::vector<std::string> names{"load_system_dawg",  "load_freq_dawg",   "load_punc_dawg",     "load_number_dawg",
                                   "load_unambig_dawg", "load_bigram_dawg", "tessedit_do_invert", "debug_file"};
    std::vector<std::string> values{"0", "0", "0", "0", "0", "0", "0", "/dev/null"};
    {
        const std::lock_guard lock(mutex_);
        if (model_.empty()) {
            model_ = modelWithoutWordList(std::string(dataPath) + "/" + languages + ".traineddata");
        }
    }
    if (engine->api.Init(model_.data(), static_cast<int>(model_.size()), languages, tesseract::OEM_LSTM_ONLY, nullptr,
                         0, &names, &values, false, nullptr) != 0) {
        throw TextRecognitionError("the text recognition model cannot be loaded");
    }
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    slot.kept = true;
    return engine;
}

void TesseractRecognizer::release(std::unique_ptr<Engine> engine) noexcept {
    {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }
    slots_.release();
}

std::vector<RecognizedText> TesseractRecognizer::recognize(const Bitmap& image) {
    omp_set_num_threads(1); // for this thread's parallel regions without a count of their own
    Lease lease(*this);
    tesseract::TessBaseAPI& api = lease.api();

    // In grey: the engine reads luminance only, and one byte per pixel
    // keeps its copies small.
    const int width = image.width();
    const int height = image.height();
    const std::vector<std::uint8_t> grey = image.greyOnWhite();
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
            if (!symbol || isBlank(symbol.get())) {
                continue; // nothing, or only whitespace
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
            const std::size_t begin = line->text.size();
            line->text.append(symbol.get());
            line->symbols.push_back(
                RecognizedSymbol{TextRange{begin, line->text.size()}, normalised(left, top, right, bottom)});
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
