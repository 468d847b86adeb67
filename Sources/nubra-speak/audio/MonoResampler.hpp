#pragma once

#include "audio/PcmBuffer.hpp"

#include "Support/Resampler.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace speak {

// Converter from one PCM format to 32-bit float mono at 48 000 Hz. Several channels are mixed down to one; a 48 000 Hz
// input is only mixed and converted to float. The filter state runs on from buffer to buffer.
class MonoResampler {
public:
    static constexpr double outputRate = 48'000;

    // Nothing when the format cannot be converted (no channels, a rate that is
    // not a positive finite number, or libsoxr refuses it).
    [[nodiscard]] static std::unique_ptr<MonoResampler> make(const AudioFormat& input);

    const AudioFormat& inputFormat() const { return input_; }

    // The samples that come out for one more buffer in the input format, at
    // most `capacity` of them; output beyond it is lost.
    [[nodiscard]] std::vector<float> convert(const PcmBuffer& buffer, std::size_t capacity);

private:
    explicit MonoResampler(const AudioFormat& input) : input_(input) {}

    AudioFormat input_;
    std::optional<support::Resampler> resampler_; // absent for a 48 000 Hz input
};

} // namespace speak
