#pragma once

#include "Support/AudioFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace speak {

using AudioFormat = support::AudioFormat;

// What the encoder takes in and what a buffer is in until it holds samples.
inline constexpr AudioFormat encoderFormat{AudioFormat::Sample::float32, 48'000, 1};

// One buffer of PCM audio in its own format, as a synthesiser produced it.
class PcmBuffer {
public:
    // Empty buffers (no frames) in a format; they end a synthesiser's stream.
    PcmBuffer() = default;
    explicit PcmBuffer(AudioFormat format) : format_(format) {}

    static PcmBuffer ofInt16(double sampleRate, unsigned channels, std::vector<std::int16_t> samples);
    static PcmBuffer ofFloat(double sampleRate, unsigned channels, std::vector<float> samples);

    const AudioFormat& format() const { return format_; }
    // Whole frames held (a trailing partial frame does not count).
    std::size_t frameLength() const;

    // The interleaved samples; only the span of the buffer's own sample type
    // holds any.
    std::span<const std::int16_t> int16Samples() const { return ints_; }
    std::span<const float> floatSamples() const { return floats_; }

private:
    AudioFormat format_ = encoderFormat;
    std::vector<std::int16_t> ints_;
    std::vector<float> floats_;
};

} // namespace speak
