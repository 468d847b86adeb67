#pragma once

#include "AudioFormat.hpp"
#include "Support/Resampler.hpp"

#include <cstddef>
#include <optional>
#include <span>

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
    std::size_t outputCapacity(std::size_t frames) const;

private:
    AudioConverter(const AudioFormat& source, const AudioFormat& target, std::optional<support::Resampler> resampler);

    AudioFormat source_;
    AudioFormat target_;
    std::optional<support::Resampler> resampler_; // none when source equals target
};

} // namespace speech
