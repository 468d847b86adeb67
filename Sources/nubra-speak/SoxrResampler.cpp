/*
 * Turns PCM buffers of one fixed format into mono float samples at the output rate. make() checks
 * the format and creates a libsoxr handle only when the rates differ; convert() mixes each buffer
 * down and then either returns the mix or runs it through the handle. The handle keeps filter
 * state between calls, so the buffers of a stream have to come in order.
 */
#include "SoxrResampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace speak {

namespace {

constexpr double maxInputRate = 1'536'000;

std::vector<float> monoFloats(const PcmBuffer& buffer) {
    const unsigned channels = buffer.format().channels;
    const std::size_t frames = buffer.frameLength();
    std::vector<float> mono(frames);
    if (buffer.format().sample == AudioFormat::Sample::int16) {
        const auto samples = buffer.int16Samples();
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (unsigned channel = 0; channel < channels; ++channel) {
                // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
                sum += static_cast<float>(samples[frame * channels + channel]) / 32768.0f;
            }
            // The average, not the sum, keeps the mix within the range of its channels. The
            // division is sound because make() refuses a format with no channels.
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

void SoxrResampler::Release::operator()(soxr* handle) const {
    soxr_delete(handle);
}

std::unique_ptr<SoxrResampler> SoxrResampler::make(const AudioFormat& input) {
    if (input.channels == 0 || !std::isfinite(input.sampleRate) || input.sampleRate <= 0 ||
        input.sampleRate > maxInputRate) {
        return nullptr;
    }
    std::unique_ptr<SoxrResampler> resampler(new SoxrResampler(input));
    // Without a handle, convert() passes the mixed samples on unfiltered.
    if (input.sampleRate == outputRate) {
        return resampler;
    }
    // Minimum phase keeps the samples held inside the filter few, so that
    // little of a sentence waits for the next buffer.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
    soxr_error_t error = nullptr;
    soxr* handle = soxr_create(input.sampleRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || handle == nullptr) {
        soxr_delete(handle);
        return nullptr;
    }
    resampler->handle_.reset(handle);
    return resampler;
}

std::vector<float> SoxrResampler::convert(const PcmBuffer& buffer, std::size_t capacity) {
    // A buffer of another format gives no samples and leaves the filter state as it was.
    if (buffer.format() != input_) {
        return {};
    }
    std::vector<float> mono = monoFloats(buffer);
    if (!handle_) {
        mono.resize(std::min(mono.size(), capacity));
        return mono;
    }
    std::vector<float> output(capacity);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // libsoxr may take the input in more than one step; stop when the output
    // is full or a step makes no progress.
    while (consumed < mono.size() && produced < capacity) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(handle_.get(), mono.data() + consumed, mono.size() - consumed, &used,
                                                output.data() + produced, capacity - produced, &made);
        // An error ends the loop, but the samples made before it are still returned.
        if (error != nullptr) {
            break;
        }
        consumed += used;
        produced += made;
        if (used == 0 && made == 0) {
            break;
        }
    }
    // The vector was sized for the full capacity; only the part that was filled is kept.
    output.resize(produced);
    return output;
}

} // namespace speak
