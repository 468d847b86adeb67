#pragma once

#include "AudioFormat.hpp"
#include "StandardStreams.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct OpusDecoder;

namespace speech {

// Decodes raw Opus packets (mono, 48 000 Hz) into 16-bit samples, keeping the
// decoder state across packets.
class OpusDecoder {
public:
    static constexpr std::uint32_t maxFrames = 5760; // 120 ms at 48 000 Hz

    // `plain` is the format decoded samples come out in: mono 16-bit at 48 000 Hz.
    // Nothing when the decoder cannot be made for it.
    static std::optional<OpusDecoder> make(const AudioFormat& plain);

    // The samples of one packet in machine byte order; empty for every kind of failure.
    Bytes decode(std::span<const std::byte> packet);

private:
    friend struct OpusFrameCountProbe;

    struct Release {
        void operator()(::OpusDecoder* handle) const;
    };

    OpusDecoder(const AudioFormat& plain, std::unique_ptr<::OpusDecoder, Release> decoder);

    // Samples at 48 kHz that the TOC (and frame count byte) of a non-empty packet declares.
    static std::uint32_t frameCount(std::span<const std::byte> packet);

    AudioFormat plain_;
    std::unique_ptr<::OpusDecoder, Release> decoder_;
};

} // namespace speech
