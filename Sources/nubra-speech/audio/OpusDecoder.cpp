/*
 * Decodes Opus packets one at a time through a libopus decoder that it owns. `make` accepts a
 * single plain format and creates the decoder; `decode` checks a packet's declared length, decodes
 * into a buffer of the largest size and returns the part that was filled. Packets belong in stream
 * order, since the decoder's state carries over from one to the next.
 */
#include "audio/OpusDecoder.hpp"

#include "Support/OpusPacket.hpp"

#include <opus.h>

#include <cstring>
#include <vector>

namespace speech {

void OpusDecoder::Release::operator()(::OpusDecoder* handle) const {
    opus_decoder_destroy(handle);
}

OpusDecoder::OpusDecoder(const AudioFormat& plain, std::unique_ptr<::OpusDecoder, Release> decoder)
    : plain_(plain), decoder_(std::move(decoder)) {}

std::optional<OpusDecoder> OpusDecoder::make(const AudioFormat& plain) {
    if (plain.sample != AudioFormat::Sample::int16 || plain.channels != 1 || plain.sampleRate != 48000)
        return std::nullopt;
    int error = OPUS_OK;
    std::unique_ptr<::OpusDecoder, Release> decoder(opus_decoder_create(48000, 1, &error));
    if (error != OPUS_OK || !decoder) return std::nullopt;
    return OpusDecoder(plain, std::move(decoder));
}

Bytes OpusDecoder::decode(ByteView packet) {
    // A packet that declares no audio or more than an Opus packet can hold is corrupt.
    auto declared = support::opusPacketSamples(packet);
    if (!declared || *declared > maxFrames) return {};
    std::vector<opus_int16> pcm(maxFrames);
    // The count is in samples for each channel; the final 0 asks for normal decoding, without
    // forward error correction.
    int frames = opus_decode(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                             static_cast<int>(maxFrames), 0);
    // Negative values are libopus error codes.
    if (frames <= 0) return {};
    Bytes samples(static_cast<std::size_t>(frames) * sizeof(opus_int16));
    std::memcpy(samples.data(), pcm.data(), samples.size());
    return samples;
}

} // namespace speech
