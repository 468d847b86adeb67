#pragma once

#include "Support/OnnxRuntime.hpp"
#include "recognizer/Locale.hpp"
#include "recognizer/RecognizerFiles.hpp"
#include "recognizer/SegmentDecoder.hpp"
#include "recognizer/VoiceActivity.hpp"

#include <memory>
#include <vector>

namespace speech {

// The loaded models: the runtime, voice activity, and the speech-to-text models, each
// with the locales it speaks. One set serves one stream.
struct Models {
    onnx::Runtime runtime; // outlives every session below
    VoiceActivity voice;
    std::vector<std::unique_ptr<SegmentDecoder>> decoders; // in order of preference

    // Throws SpeechFailure(recognitionFailed).
    explicit Models(const RecognizerFiles& files);

    // Every decoder's locales, in the decoders' order.
    [[nodiscard]] std::vector<Locale> locales() const;

    // The first decoder that speaks `locale` (one of locales()); none for another.
    [[nodiscard]] const SegmentDecoder* decoderFor(const Locale& locale) const;
};

// Loads the models; throws SpeechFailure(recognitionFailed).
[[nodiscard]] std::shared_ptr<Models> loadModels(const RecognizerFiles& files);

// The locales of the installed models, without loading them; empty when none is installed.
[[nodiscard]] std::vector<Locale> installedLocales();

} // namespace speech
