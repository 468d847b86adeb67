#pragma once

#include "Support/Bytes.hpp"
#include "Support/PacketRecord.hpp"
#include "audio/OpusDecoder.hpp"

#include <optional>

namespace speech {

// Turns chunks of the audio stream, cut anywhere, into whole 16-bit samples: holds back
// an odd PCM byte, or reassembles length-prefixed Opus packets and decodes each one.
class SoundCutter {
public:
    explicit SoundCutter(std::optional<OpusDecoder> decoder) : decoder_(std::move(decoder)) {}

    // The 16-bit samples (machine byte order) that `adding` completes.
    [[nodiscard]] Bytes samples(ByteView adding);

    // How many bytes to take from the input at a time. Opus records are taken in small
    // steps: four bytes of a record may decode to 120 ms of audio.
    [[nodiscard]] std::size_t readLimit() const { return decoder_ ? 1024 : 65536; }

    // Bytes received and not yet handed out.
    [[nodiscard]] std::size_t pending() const { return decoder_ ? records_.pending() : rest_.size(); }

private:
    std::optional<OpusDecoder> decoder_;
    Bytes rest_;                          // PCM: an odd byte
    support::PacketRecordReader records_; // Opus: a record not yet whole
};

} // namespace speech
