#pragma once

#include "Support/OnnxRuntime.hpp"
#include "recognizer/Locale.hpp"
#include "recognizer/RecognizerFiles.hpp"
#include "recognizer/SegmentDecoder.hpp"
#include "recognizer/VoiceActivity.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace speech {

// A speech-to-text model whose files are installed: the locales it speaks, known without
// loading it, and how it loads.
struct InstalledDecoder {
    std::vector<Locale> locales;
    std::function<std::unique_ptr<SegmentDecoder>(const onnx::Runtime&)> load;
    bool eager = false; // loaded with the other models, before any locale is chosen
};

// The installed speech-to-text models, in order of preference: Moonshine (English) first,
// then the multilingual model when its files are in the model store. Reads the environment
// (the model store's folders): call it before any thread loads models.
[[nodiscard]] std::vector<InstalledDecoder> installedDecoders(const RecognizerFiles& files);

// The locales of `decoders` in their order; a locale of a language that an earlier model
// speaks already is left out, so English stays on Moonshine.
[[nodiscard]] std::vector<Locale> localesOf(const std::vector<InstalledDecoder>& decoders);

// The locales of the installed models, without loading them; empty when none is installed.
// Reads the environment: call it before any thread loads models.
[[nodiscard]] std::vector<Locale> installedLocales();

// The loaded models: the runtime, voice activity, and the speech-to-text models, each
// loaded with the others or when a stream first needs it. One set serves one stream.
class Models {
public:
    // Loads the runtime, voice activity and the eager models among `decoders`. Throws
    // SpeechFailure(recognitionFailed).
    Models(const RecognizerFiles& files, std::vector<InstalledDecoder> decoders);
    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;

    [[nodiscard]] std::vector<Locale> locales() const;

    // The model that speaks `locale` (one of locales()), loaded on first use, the others
    // let go; none for another locale. Throws SpeechFailure(recognitionFailed) when it
    // does not load.
    [[nodiscard]] const SegmentDecoder* decoderFor(const Locale& locale);

    onnx::Runtime runtime; // outlives every session below
    VoiceActivity voice;

private:
    struct Slot {
        InstalledDecoder installed;
        std::unique_ptr<SegmentDecoder> decoder;
    };
    [[nodiscard]] const SegmentDecoder* loaded(Slot& slot);

    std::vector<Slot> slots_;
};

// Loads the models; throws SpeechFailure(recognitionFailed).
[[nodiscard]] std::shared_ptr<Models> loadModels(const RecognizerFiles& files, std::vector<InstalledDecoder> decoders);
// The same over installedDecoders(files).
[[nodiscard]] std::shared_ptr<Models> loadModels(const RecognizerFiles& files);

} // namespace speech
