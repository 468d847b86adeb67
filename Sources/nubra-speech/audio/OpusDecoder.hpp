#pragma once

#include "Support/AudioFormat.hpp"
#include "Support/Bytes.hpp"

#include <cstdint>
#include <memory>
#include <optional>

struct OpusDecoder;

namespace speech {

using support::AudioFormat;
using support::Bytes;
using support::ByteView;

// Decodes raw Opus packets (mono, 48 000 Hz) into 16-bit samples, keeping the
// decoder state across packets.
class OpusDecoder {
public:
    static constexpr std::uint32_t maxFrames = 5760; // 120 ms at 48 000 Hz

    // `plain` is the format decoded samples come out in: mono 16-bit at 48 000 Hz.
    // Nothing when the decoder cannot be made for it.
    [[nodiscard]] static std::optional<OpusDecoder> make(const AudioFormat& plain);

    // The samples of one packet in machine byte order; empty for every kind of failure
    // (a packet that declares no audio or more than 120 ms among them).
    [[nodiscard]] Bytes decode(ByteView packet);

private:
    struct Release {
        void operator()(::OpusDecoder* handle) const;
    };

    OpusDecoder(const AudioFormat& plain, std::unique_ptr<::OpusDecoder, Release> decoder);

    AudioFormat plain_;
    std::unique_ptr<::OpusDecoder, Release> decoder_;
};

} // namespace speech
