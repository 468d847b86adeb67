/*
 * Scores audio frame by frame, feeding the model's state and the last samples of one frame into
 * the next, so frames must come in order and each stream needs its own object.
 */
#include "recognizer/VoiceActivity.hpp"

#include <algorithm>
#include <vector>

namespace speech {

namespace {

constexpr std::int64_t stateShape[] = {2, 1, 128};

} // namespace

VoiceActivity::VoiceActivity(const onnx::Runtime& runtime, const std::filesystem::path& model)
    : runtime_(runtime), session_(runtime.open(model)) {
    // The length must equal the product of the state's shape, 2 * 1 * 128 = 256.
    std::vector<float> zeros(2 * 128, 0.0f);
    state_ = runtime_.floats(zeros, stateShape);
    std::int64_t rate = 16000;
    rate_ = runtime_.integers(std::span(&rate, 1), {});
}

float VoiceActivity::probability(std::span<const float> frame) {
    if (frame.size() != Segmenter::frameSamples) throw onnx::RuntimeFailure("voice-activity frame of another length");
    // The front of the input holds the previous frame's end, or zeros for the first frame.
    std::copy(frame.begin(), frame.end(), input_.begin() + contextSamples);
    const std::int64_t inputShape[] = {1, static_cast<std::int64_t>(input_.size())};
    onnx::Value input = runtime_.floats(input_, inputShape);
    static constexpr const char* inputNames[] = {"input", "state", "sr"};
    static constexpr const char* outputNames[] = {"output", "stateN"};
    const onnx::Value* inputs[] = {&input, &state_, &rate_};
    std::vector<onnx::Value> outputs = session_.run(inputNames, inputs, outputNames);
    float speech = *outputs[0].floats();
    // State and context move on only after a successful run, so a throw from it leaves both as
    // they were.
    state_ = std::move(outputs[1]);
    // The next frame sees the end of this one.
    std::copy(frame.end() - contextSamples, frame.end(), input_.begin());
    return speech;
}

} // namespace speech
