#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace speak {

// The layout of PCM samples: type, rate and channel count. Samples of all
// channels are interleaved frame by frame.
struct AudioFormat {
    enum class Sample { int16, float32 };

    Sample sample = Sample::float32;
    double sampleRate = 48'000;
    unsigned channels = 1;

    bool operator==(const AudioFormat&) const = default;
};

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
    AudioFormat format_;
    std::vector<std::int16_t> ints_;
    std::vector<float> floats_;
};

} // namespace speak
