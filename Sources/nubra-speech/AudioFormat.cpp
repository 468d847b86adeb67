/*
 * Validates a stream's rate and channel count, and derives the bytes per frame.
 */
#include "AudioFormat.hpp"

#include <cmath>

namespace speech {

std::optional<AudioFormat> AudioFormat::make(Sample sample, double sampleRate, unsigned channels, bool interleaved) {
    if (!std::isfinite(sampleRate) || sampleRate < minSampleRate || sampleRate > maxSampleRate || channels == 0)
        return std::nullopt;
    return AudioFormat{sample, sampleRate, channels, interleaved};
}

std::size_t AudioFormat::bytesPerFrame() const {
    std::size_t bytes = sample == Sample::int16 ? 2 : 4;
    // Without interleaving this is one channel's share: stereo float32 gives 4 bytes, interleaved
    // 8.
    return interleaved ? bytes * channels : bytes;
}

} // namespace speech
