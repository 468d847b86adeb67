#pragma once

// Voice-activity detection with the Silero model: the probability that a 32 ms frame of
// 16 kHz audio holds speech, with the model's state carried from frame to frame.

#include "Support/OnnxRuntime.hpp"
#include "recognizer/Segmenter.hpp"

#include <array>
#include <filesystem>
#include <span>

namespace speech {

namespace onnx = support::onnx;

class VoiceActivity {
public:
    // Throws onnx::RuntimeFailure.
    VoiceActivity(const onnx::Runtime& runtime, const std::filesystem::path& model);

    // `frame` holds Segmenter::frameSamples samples.
    [[nodiscard]] float probability(std::span<const float> frame);

private:
    static constexpr std::size_t contextSamples = 64; // the end of the frame before

    const onnx::Runtime& runtime_;
    onnx::Session session_;
    onnx::Value state_;
    onnx::Value rate_;
    std::array<float, contextSamples + Segmenter::frameSamples> input_{};
};

} // namespace speech
