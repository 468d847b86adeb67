#pragma once

// The Moonshine speech-to-text model: an encoder over 16 kHz audio and a decoder that
// writes the utterance's tokens one by one, here decoded greedily with a key/value cache.

#include "Support/OnnxRuntime.hpp"
#include "recognizer/Vocabulary.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace speech {

namespace onnx = support::onnx;

class Moonshine {
public:
    // The decoder's shape, from the model's size.
    struct Shape {
        std::size_t layers;
        std::size_t heads;
        std::size_t headSize;
    };

    // Shapes of the sizes this program knows ("tiny", "base").
    [[nodiscard]] static std::optional<Shape> shape(std::string_view size);

    // Opens `folder`/encoder_model.onnx and decoder_model_merged.onnx. Throws
    // onnx::RuntimeFailure.
    Moonshine(const onnx::Runtime& runtime, const std::filesystem::path& folder, Shape shape);

    // The tokens heard in `audio` (mono float samples at 16 kHz), without the begin and
    // end tokens. `bias` may be empty.
    [[nodiscard]] std::vector<std::int64_t> transcribe(std::span<const float> audio, const Vocabulary& vocabulary,
                                                       const HintBias& bias) const;

    static constexpr double sampleRate = 16000;

private:
    const onnx::Runtime& runtime_;
    Shape shape_;
    onnx::Session encoder_;
    onnx::Session decoder_;
    onnx::MergedDecoderNames names_;
};

} // namespace speech
