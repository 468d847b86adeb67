#pragma once

#include <cstddef>
#include <optional>

namespace support {

// A PCM audio format: sample type, rate and channel count. The samples of all channels
// are interleaved frame by frame.
struct AudioFormat {
    enum class Sample { int16, float32 };

    Sample sample = Sample::int16;
    double sampleRate = 0;
    unsigned channels = 1;

    // Rates accepted for a stream: from below any speech band to far above any audio one.
    static constexpr double minSampleRate = 1'000;
    static constexpr double maxSampleRate = 1'536'000;

    // Nothing when the values describe no usable stream (a rate outside minSampleRate to
    // maxSampleRate, no channels).
    [[nodiscard]] static std::optional<AudioFormat> make(Sample sample, double sampleRate, unsigned channels);

    [[nodiscard]] std::size_t bytesPerFrame() const;
    bool operator==(const AudioFormat&) const = default;
};

} // namespace support
