/*
 * Turns mono 16-bit samples into mono floats, either by scaling them directly or through a
 * resampler when the rates differ. `make` settles which path is used, and the presence of
 * `resampler_` selects it from then on. Callers pass the stream to `convert` in order and call
 * `flush` at its end, because the resampler can hold samples back between calls.
 */
#include "audio/AudioConverter.hpp"

#include <cstdint>
#include <cstring>

namespace speech {

AudioConverter::AudioConverter(const AudioFormat& source, const AudioFormat& target,
                               std::optional<support::Resampler> resampler)
    : source_(source), target_(target), resampler_(std::move(resampler)) {}

std::optional<AudioConverter> AudioConverter::make(const AudioFormat& source, const AudioFormat& target) {
    // The input side is always mono 16-bit; the recogniser takes mono floats.
    if (source.sample != AudioFormat::Sample::int16 || source.channels != 1 ||
        target.sample != AudioFormat::Sample::float32 || target.channels != 1)
        return std::nullopt;
    if (source.sampleRate == target.sampleRate) return AudioConverter(source, target, std::nullopt);
    auto resampler = support::Resampler::make(source.sampleRate, target.sampleRate, 1,
                                              support::Resampler::Sample::Int16, support::Resampler::Sample::Float32);
    if (!resampler) return std::nullopt;
    return AudioConverter(source, target, std::move(resampler));
}

std::size_t AudioConverter::outputCapacity(std::size_t frames) const {
    return resampler_ ? resampler_->outputCapacity(frames) : frames;
}

std::optional<AudioBuffer> AudioConverter::convert(ByteView samples) {
    // Integer division counts whole frames only.
    std::size_t frames = samples.size() / source_.bytesPerFrame();
    if (frames == 0) return std::nullopt;

    AudioBuffer output{target_, std::vector<float>(outputCapacity(frames))};
    if (!resampler_) {
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t sample = 0;
            // Copied byte by byte, as a byte view need not be aligned for 16-bit reads.
            std::memcpy(&sample, samples.data() + 2 * i, 2);
            // Maps -32768 to -1.0 and 32767 to just under 1.0.
            output.samples[i] = sample / 32768.0f;
        }
        return output;
    }
    auto produced = resampler_->process(samples.data(), frames, output.samples.data(), output.samples.size());
    if (!produced || *produced == 0) return std::nullopt;
    // The buffer was sized for the capacity; it is cut to what was really written.
    output.samples.resize(*produced);
    return output;
}

std::optional<AudioBuffer> AudioConverter::flush() {
    // Direct scaling holds nothing back.
    if (!resampler_) return std::nullopt;
    AudioBuffer output{target_, {}};
    std::vector<float> part(4096);
    // Drains in blocks of up to 4096 samples until the resampler gives none. A failure ends the
    // loop as well, and samples gathered before it are still returned.
    for (;;) {
        auto produced = resampler_->flush(part.data(), part.size());
        if (!produced || *produced == 0) break;
        output.samples.insert(output.samples.end(), part.begin(),
                              part.begin() + static_cast<std::ptrdiff_t>(*produced));
    }
    if (output.samples.empty()) return std::nullopt;
    return output;
}

} // namespace speech
