#pragma once

#include "PcmBuffer.hpp"

#include <cstddef>
#include <memory>
#include <vector>

struct soxr; // libsoxr's resampler state

namespace speak {

// Converter from one PCM format to 32-bit float mono at 48 000 Hz, over
// libsoxr. Several channels are mixed down to one; a 48 000 Hz input is only
// mixed and converted to float. The filter state runs on from buffer to buffer.
class SoxrResampler {
public:
    static constexpr double outputRate = 48'000;

    // Nothing when the format cannot be converted (no channels, a rate that is
    // not a positive finite number, or libsoxr refuses it).
    static std::unique_ptr<SoxrResampler> make(const AudioFormat& input);

    const AudioFormat& inputFormat() const { return input_; }

    // The samples that come out for one more buffer in the input format, at
    // most `capacity` of them; output beyond it is lost.
    std::vector<float> convert(const PcmBuffer& buffer, std::size_t capacity);

private:
    struct Release {
        void operator()(soxr* handle) const;
    };

    explicit SoxrResampler(const AudioFormat& input) : input_(input) {}

    AudioFormat input_;
    std::unique_ptr<soxr, Release> handle_; // absent for a 48 000 Hz input
};

} // namespace speak
