#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

struct soxr; // libsoxr's resampler state

namespace support {

// A streaming sample-rate converter over libsoxr (high quality, never
// dithered), for interleaved samples of a fixed channel count. The filter's history runs on
// from call to call.
class Resampler {
public:
    enum class Sample { Int16, Float32 };
    // Minimum phase holds fewer samples back inside the filter (less delay),
    // at the price of a phase response that is not linear.
    enum class Phase { Linear, Minimum };

    // Nothing when libsoxr refuses the rates or the channel count (rates must
    // be positive finite numbers, channels at least 1).
    [[nodiscard]] static std::optional<Resampler> make(double inputRate, double outputRate, unsigned channels,
                                                       Sample input, Sample output, Phase phase = Phase::Linear);

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }
    unsigned channels() const { return channels_; }

    // Output frames that `inputFrames` input frames can give at most (with
    // room for what the filter held back before).
    [[nodiscard]] std::size_t outputCapacity(std::size_t inputFrames) const;

    // Converts `inputFrames` frames at `input` into at most `outputFrames`
    // frames at `output` (both in the sample types given to make), taking
    // the input in as many steps as libsoxr needs. The frames written, or
    // nothing when libsoxr reports an error. Input that finds no room in the
    // output is dropped: size the output with outputCapacity.
    [[nodiscard]] std::optional<std::size_t> process(const void* input, std::size_t inputFrames, void* output,
                                                     std::size_t outputFrames);

    // At the end of the stream: what the filter still holds, at most
    // `outputFrames` frames a call. Call again until it gives 0.
    [[nodiscard]] std::optional<std::size_t> flush(void* output, std::size_t outputFrames);

private:
    struct Release {
        void operator()(soxr* handle) const;
    };

    Resampler(double inputRate, double outputRate, unsigned channels, Sample input, Sample output, soxr* handle);

    double inputRate_;
    double outputRate_;
    unsigned channels_;
    Sample input_;
    Sample output_;
    std::unique_ptr<soxr, Release> handle_;
};

} // namespace support
