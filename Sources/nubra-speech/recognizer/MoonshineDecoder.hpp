#pragma once

#include "recognizer/Moonshine.hpp"
#include "recognizer/SegmentDecoder.hpp"
#include "recognizer/Vocabulary.hpp"

#include <filesystem>
#include <string>

namespace speech {

// English by Moonshine: greedy decoding steered by the hint bias; no word times of its own.
class MoonshineDecoder final : public SegmentDecoder {
public:
    // Loads the model of `size` from `folder` and the vocabulary; throws
    // SpeechFailure(recognitionFailed).
    MoonshineDecoder(const onnx::Runtime& runtime, const std::filesystem::path& folder, std::string_view size,
                     const std::filesystem::path& vocabulary);

    [[nodiscard]] Decoded decode(std::span<const float> samples, const DecodeOptions& options) const override;

    [[nodiscard]] const Vocabulary& vocabulary() const { return vocabulary_; }

private:
    Vocabulary vocabulary_;
    Moonshine moonshine_;
};

} // namespace speech
