/*
 * Converts the sample rate of audio in pieces by driving one libsoxr handle. make checks the
 * arguments and creates the handle; process and flush both advance the filter state in it, so
 * calls must follow the order of the audio, with flush after the last process. Sizes are counted
 * in frames (one sample per channel) and turned into byte offsets here.
 */
#include "Resampler.hpp"

#include <cmath>
#include <soxr.h>

namespace support {

void Resampler::Release::operator()(soxr* handle) const {
    soxr_delete(handle);
}

namespace {

std::size_t bytesPerSample(Resampler::Sample sample) {
    return sample == Resampler::Sample::Int16 ? 2 : 4;
}

} // namespace

Resampler::Resampler(double inputRate, double outputRate, unsigned channels, Sample input, Sample output, soxr* handle)
    : inputRate_(inputRate), outputRate_(outputRate), channels_(channels), input_(input), output_(output),
      handle_(handle) {}

std::optional<Resampler> Resampler::make(double inputRate, double outputRate, unsigned channels, Sample input,
                                         Sample output, Phase phase) {
    const auto usable = [](double rate) { return std::isfinite(rate) && rate > 0; };
    if (!usable(inputRate) || !usable(outputRate) || channels == 0) return std::nullopt;
    const auto type = [](Sample sample) { return sample == Sample::Int16 ? SOXR_INT16_I : SOXR_FLOAT32_I; };
    soxr_error_t error = nullptr;
    // Plain rounding to integer samples: no noise is added, so the same input
    // always gives the same output.
    soxr_io_spec_t io = soxr_io_spec(type(input), type(output));
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality =
        soxr_quality_spec(phase == Phase::Minimum ? SOXR_HQ | SOXR_MINIMUM_PHASE : SOXR_HQ, 0);
    soxr* handle = soxr_create(inputRate, outputRate, channels, &error, &io, &quality, nullptr);
    // Either sign of failure gives nothing. A handle returned along with an error is freed here
    // because no Resampler owns it yet.
    if (error != nullptr || handle == nullptr) {
        if (handle != nullptr) soxr_delete(handle);
        return std::nullopt;
    }
    return Resampler(inputRate, outputRate, channels, input, output, handle);
}

// For example, 480 frames from 48000 to 16000 Hz give 160, plus 1024: 1184 frames.
std::size_t Resampler::outputCapacity(std::size_t inputFrames) const {
    // The ratio's share of the input, plus room for the filter's delay line.
    return static_cast<std::size_t>(std::ceil(static_cast<double>(inputFrames) * outputRate_ / inputRate_)) + 1024;
}

std::optional<std::size_t> Resampler::process(const void* input, std::size_t inputFrames, void* output,
                                              std::size_t outputFrames) {
    // Bytes per frame, since channels are interleaved: stereo Int16 takes 4, stereo Float32 takes
    // 8. The pointers below move by whole frames.
    const std::size_t inputBytes = bytesPerSample(input_) * channels_;
    const std::size_t outputBytes = bytesPerSample(output_) * channels_;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // Stop when the input is used up, the output is full or a step makes no
    // progress.
    while (consumed < inputFrames && produced < outputFrames) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(handle_.get(), static_cast<const char*>(input) + consumed * inputBytes, inputFrames - consumed,
                         &used, static_cast<char*>(output) + produced * outputBytes, outputFrames - produced,
                         &made) != nullptr)
            return std::nullopt;
        consumed += used;
        produced += made;
        // Without this, a step that takes and makes nothing would repeat forever.
        if (used == 0 && made == 0) break;
    }
    return produced;
}

std::optional<std::size_t> Resampler::flush(void* output, std::size_t outputFrames) {
    std::size_t produced = 0;
    // Null input tells libsoxr that the stream has ended, so it pushes out the samples its filter
    // holds back.
    if (soxr_process(handle_.get(), nullptr, 0, nullptr, output, outputFrames, &produced) != nullptr)
        return std::nullopt;
    return produced;
}

} // namespace support
