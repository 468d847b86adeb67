/*
 * Builds buffers that fill just the vector matching their sample type, and derives the frame count
 * from that vector.
 */
#include "audio/PcmBuffer.hpp"

#include <utility>

namespace speak {

PcmBuffer PcmBuffer::ofInt16(double sampleRate, unsigned channels, std::vector<std::int16_t> samples) {
    PcmBuffer buffer({AudioFormat::Sample::int16, sampleRate, channels});
    buffer.ints_ = std::move(samples);
    return buffer;
}

PcmBuffer PcmBuffer::ofFloat(double sampleRate, unsigned channels, std::vector<float> samples) {
    PcmBuffer buffer({AudioFormat::Sample::float32, sampleRate, channels});
    buffer.floats_ = std::move(samples);
    return buffer;
}

std::size_t PcmBuffer::frameLength() const {
    // Guards the division below; a buffer without channels counts as empty.
    if (format_.channels == 0) {
        return 0;
    }
    const std::size_t count = format_.sample == AudioFormat::Sample::int16 ? ints_.size() : floats_.size();
    // Rounds down: 5 samples in 2 channels are 2 frames.
    return count / format_.channels;
}

} // namespace speak
