/*
 * Turns PCM buffers of one format into 48 000 Hz float mono in two steps: the channels are
 * averaged frame by frame, then the mono signal runs through the resampler. The filter state lasts
 * from call to call, so buffers must arrive in stream order. An input already at 48 000 Hz has no
 * resampler and skips the second step.
 */
#include "audio/MonoResampler.hpp"

#include <algorithm>
#include <cmath>

namespace speak {

namespace {

constexpr double maxInputRate = 1'536'000;

std::vector<float> monoFloats(const PcmBuffer& buffer) {
    const unsigned channels = buffer.format().channels;
    // Whole frames only, so the indexes below stay inside the samples even when the last frame is
    // partial.
    const std::size_t frames = buffer.frameLength();
    std::vector<float> mono(frames);
    if (buffer.format().sample == AudioFormat::Sample::int16) {
        const auto samples = buffer.int16Samples();
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (unsigned channel = 0; channel < channels; ++channel) {
                // -32768 becomes -1.0 and 16384 becomes 0.5.
                sum += static_cast<float>(samples[frame * channels + channel]) / 32768.0f;
            }
            // The mean, not the sum, keeps full-scale channels from pushing the mix beyond full
            // scale: 0.5 and 0.25 give 0.375.
            mono[frame] = sum / static_cast<float>(channels);
        }
    } else {
        const auto samples = buffer.floatSamples();
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (unsigned channel = 0; channel < channels; ++channel) {
                sum += samples[frame * channels + channel];
            }
            mono[frame] = sum / static_cast<float>(channels);
        }
    }
    return mono;
}

} // namespace

std::unique_ptr<MonoResampler> MonoResampler::make(const AudioFormat& input) {
    if (input.channels == 0 || !std::isfinite(input.sampleRate) || input.sampleRate <= 0 ||
        input.sampleRate > maxInputRate) {
        return nullptr;
    }
    std::unique_ptr<MonoResampler> resampler(new MonoResampler(input));
    if (input.sampleRate == outputRate) {
        return resampler;
    }
    // Minimum phase keeps the samples held inside the filter few, so that
    // little of a sentence waits for the next buffer.
    resampler->resampler_ =
        support::Resampler::make(input.sampleRate, outputRate, 1, support::Resampler::Sample::Float32,
                                 support::Resampler::Sample::Float32, support::Resampler::Phase::Minimum);
    if (!resampler->resampler_) {
        return nullptr;
    }
    return resampler;
}

std::vector<float> MonoResampler::convert(const PcmBuffer& buffer, std::size_t capacity) {
    // The filter was set up for one input rate, so a buffer in another format yields nothing and
    // leaves its state untouched.
    if (buffer.format() != input_) {
        return {};
    }
    std::vector<float> mono = monoFloats(buffer);
    if (!resampler_) {
        mono.resize(std::min(mono.size(), capacity));
        return mono;
    }
    std::vector<float> output(capacity);
    const auto produced = resampler_->process(mono.data(), mono.size(), output.data(), capacity);
    output.resize(produced.value_or(0));
    return output;
}

} // namespace speak
