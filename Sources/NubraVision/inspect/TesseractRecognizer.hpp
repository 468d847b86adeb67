#pragma once
// Text recognition over Tesseract 5 (LSTM engine, Latin-script model,
// no dictionary correction). One engine instance per thread at a time, each
// single-threaded; instances are kept for reuse.
#include "Bitmap.hpp"
#include "InternalError.hpp"
#include "VisionEngine.hpp"

#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

class TextRecognitionError final : public InternalErrorOf<VisionFailure::textRecognition> {
public:
    using InternalErrorOf::InternalErrorOf;
};

class TesseractRecognizer {
public:
    static constexpr const char* dataPath = "/usr/share/tesseract-ocr/5/tessdata";
    static constexpr const char* languages = "Latin"; // the model's file name too
    // Rasters of pages are made at this resolution; images are read as if too.
    static constexpr int pixelsPerInch = 200;
    // Engines alive at once, one per processor up to this many: each holds
    // about 30 MB of model and 50 to 100 MB while it reads a page.
    static constexpr int maximumEngines = 6;
    static int engineCount() noexcept;

    // The engine's OpenMP runtime reads its thread limit once, when the
    // program is loaded: a program that recognises text calls this first
    // thing in main. Unless a limit is set already, it sets one thread and
    // starts the program again in place (argv as given to main); if that
    // cannot be done the run goes on as it is.
    static void limitEngineThreads(char** argv) noexcept;

    TesseractRecognizer();
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;
    ~TesseractRecognizer();

    // Lines in reading order; boxes normalised, origin bottom-left. Safe to
    // call from several threads at once. Throws TextRecognitionError.
    std::vector<RecognizedText> recognize(const Bitmap& image);

private:
    struct Engine;
    class Lease;
    std::unique_ptr<Engine> acquire();
    void release(std::unique_ptr<Engine> engine) noexcept;

    std::counting_semaphore<maximumEngines> slots_{engineCount()};
    std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_;
    std::vector<char> model_; // read once, then only read by every engine's loading
};
