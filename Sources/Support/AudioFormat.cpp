/*
 * Checks the values of a PCM format and works out its frame size in bytes.
 */
#include "AudioFormat.hpp"

#include <cmath>

namespace support {

std::optional<AudioFormat> AudioFormat::make(Sample sample, double sampleRate, unsigned channels) {
    // NaN would pass both range comparisons, hence the isfinite test.
    if (!std::isfinite(sampleRate) || sampleRate < minSampleRate || sampleRate > maxSampleRate || channels == 0)
        return std::nullopt;
    return AudioFormat{sample, sampleRate, channels};
}

std::size_t AudioFormat::bytesPerFrame() const {
    // Stereo int16 takes 2 × 2 = 4 bytes.
    return (sample == Sample::int16 ? 2 : 4) * std::size_t{channels};
}

} // namespace support
