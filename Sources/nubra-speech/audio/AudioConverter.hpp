#pragma once

#include "Support/AudioFormat.hpp"
#include "Support/Bytes.hpp"
#include "Support/Resampler.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace speech {

using support::AudioFormat;
using support::ByteView;

// Float samples in their format (mono: one sample a frame), as the recogniser takes them.
struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples;
};

// Converts runs of mono 16-bit input frames into float buffers of the recogniser's format,
// in one step (the resampler reads the 16-bit samples and writes floats), keeping the
// resampler's history from call to call.
class AudioConverter {
public:
    // Nothing when no converter between the two formats can be made: the source must be
    // mono 16-bit, the target mono float.
    [[nodiscard]] static std::optional<AudioConverter> make(const AudioFormat& source, const AudioFormat& target);

    // Nothing when the bytes hold no whole frame, the conversion fails or the resampler
    // keeps everything back for now.
    [[nodiscard]] std::optional<AudioBuffer> convert(ByteView samples);

    // What the resampler still holds at the end of the stream; nothing when it holds nothing.
    [[nodiscard]] std::optional<AudioBuffer> flush();

    // Frames that `convert` makes room for from `frames` input frames.
    [[nodiscard]] std::size_t outputCapacity(std::size_t frames) const;

private:
    AudioConverter(const AudioFormat& source, const AudioFormat& target, std::optional<support::Resampler> resampler);

    AudioFormat source_;
    AudioFormat target_;
    std::optional<support::Resampler> resampler_; // none when the rates are equal
};

} // namespace speech
