#pragma once

#include "AudioFormat.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

struct soxr;

namespace speech {

// Converts runs of mono 16-bit input frames into buffers of the recogniser's format,
// keeping the resampler's history from call to call.
class AudioConverter {
public:
    // Nothing when no converter between the two formats can be made.
    static std::optional<AudioConverter> make(const AudioFormat& source, const AudioFormat& target);

    // Nothing when the bytes hold no whole frame, the conversion fails or the
    // resampler keeps everything back for now.
    std::optional<AudioBuffer> convert(std::span<const std::byte> samples);

    // What the resampler still holds at the end of the stream; nothing when it holds nothing.
    std::optional<AudioBuffer> flush();

    // Frames that `convert` makes room for from `frames` input frames.
    static std::size_t outputCapacity(const AudioFormat& source, const AudioFormat& target, std::size_t frames);

private:
    struct Release {
        void operator()(soxr* handle) const;
    };

    AudioConverter(const AudioFormat& source, const AudioFormat& target, std::unique_ptr<soxr, Release> converter);

    AudioFormat source_;
    AudioFormat target_;
    std::unique_ptr<soxr, Release> converter_; // empty when source equals target
};

} // namespace speech
