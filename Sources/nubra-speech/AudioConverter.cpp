/*
 * Turns raw bytes of mono 16-bit audio into sample buffers at the target rate. make settles
 * whether a resampler is needed; convert then runs once for each chunk, and flush fetches the
 * resampler's remainder after the last one.
 */
#include "AudioConverter.hpp"

#include <cstring>

namespace speech {

AudioConverter::AudioConverter(const AudioFormat& source, const AudioFormat& target,
                               std::optional<support::Resampler> resampler)
    : source_(source), target_(target), resampler_(std::move(resampler)) {}

std::optional<AudioConverter> AudioConverter::make(const AudioFormat& source, const AudioFormat& target) {
    // The input side is always mono 16-bit; the recogniser takes mono 16-bit too.
    auto mono16 = [](const AudioFormat& f) { return f.sample == AudioFormat::Sample::int16 && f.channels == 1; };
    if (!mono16(source) || !mono16(target)) return std::nullopt;
    // Equal formats need no resampler: convert then only copies, and flush has nothing to give.
    if (source == target) return AudioConverter(source, target, std::nullopt);
    auto resampler = support::Resampler::make(source.sampleRate, target.sampleRate, 1,
                                              support::Resampler::Sample::Int16, support::Resampler::Sample::Int16);
    if (!resampler) return std::nullopt;
    return AudioConverter(source, target, std::move(resampler));
}

std::size_t AudioConverter::outputCapacity(std::size_t frames) const {
    return resampler_ ? resampler_->outputCapacity(frames) : frames;
}

std::optional<AudioBuffer> AudioConverter::convert(std::span<const std::byte> samples) {
    std::size_t frameBytes = source_.bytesPerFrame();
    // Bytes after the last whole frame are dropped, not kept for the next call: 5 bytes make 2
    // frames.
    std::size_t frames = samples.size() / frameBytes;
    if (frames == 0) return std::nullopt;

    AudioBuffer input{source_, std::vector<std::int16_t>(frames)};
    // Copied bytewise, because the input need not be aligned for 16-bit access.
    std::memcpy(input.samples.data(), samples.data(), frames * frameBytes);
    if (!resampler_) return input;

    AudioBuffer output{target_, std::vector<std::int16_t>(outputCapacity(frames))};
    auto produced = resampler_->process(input.samples.data(), frames, output.samples.data(), output.samples.size());
    if (!produced || *produced == 0) return std::nullopt;
    // The buffer was sized for the most the resampler might give; this cuts it to what came.
    output.samples.resize(*produced);
    return output;
}

std::optional<AudioBuffer> AudioConverter::flush() {
    if (!resampler_) return std::nullopt;
    AudioBuffer output{target_, {}};
    std::vector<std::int16_t> part(4096);
    // The remainder may exceed one part, so this asks until nothing more comes. A failure also
    // ends the loop and keeps what was gathered.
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
