#pragma once

#include "whisper/WhisperModel.hpp"
#include "Support/OnnxRuntime.hpp"
#include "recognizer/Locale.hpp"
#include "recognizer/SegmentDecoder.hpp"

#include <vector>

namespace speech {

namespace onnx = support::onnx;

// Every language of the multilingual Whisper model: its language token set from the
// chosen locale (never detected), hints given as the text said before, and word times
// from the model's timestamps.
class WhisperDecoder final : public SegmentDecoder {
public:
    // Loads the model; throws SpeechFailure(recognitionFailed).
    WhisperDecoder(const onnx::Runtime& runtime, const whisper::WhisperFiles& files);

    [[nodiscard]] Decoded decode(std::span<const float> samples, const DecodeOptions& options) const override;

private:
    whisper::WhisperModel model_;
};

// The languages of the model's files as locales of a language code alone ("de", "fr"),
// read from its generation configuration without loading the model; empty when the file
// does not list them.
[[nodiscard]] std::vector<Locale> whisperLocales(const whisper::WhisperFiles& files);

} // namespace speech
