#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace speech {

// A PCM audio format: sample type, rate, channel count and layout.
struct AudioFormat {
    enum class Sample { int16, float32 };

    Sample sample = Sample::int16;
    double sampleRate = 0;
    unsigned channels = 1;
    bool interleaved = true;

    // Rates accepted for a stream: from below any speech band to far above any audio one.
    static constexpr double minSampleRate = 1'000;
    static constexpr double maxSampleRate = 1'536'000;

    // Nothing when the values describe no usable stream (a rate outside
    // minSampleRate to maxSampleRate, no channels).
    static std::optional<AudioFormat> make(Sample sample, double sampleRate, unsigned channels, bool interleaved);

    std::size_t bytesPerFrame() const;
    bool operator==(const AudioFormat&) const = default;
};

// Samples in an AudioFormat with 16-bit integer samples.
struct AudioBuffer {
    AudioFormat format;
    std::vector<std::int16_t> samples;
};

} // namespace speech
