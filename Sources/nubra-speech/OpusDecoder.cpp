/*
 * Turns single Opus packets into native-order 16-bit samples through one libopus decoder, whose
 * state carries over between calls, so packets must arrive in stream order. The length a packet's
 * header declares is checked before libopus sees it, and a failure yields an empty result.
 */
#include "OpusDecoder.hpp"

#include <opus.h>

#include <array>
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

std::uint32_t OpusDecoder::frameCount(std::span<const std::byte> packet) {
    static constexpr std::array<std::uint32_t, 4> silk{480, 960, 1920, 2880};
    static constexpr std::array<std::uint32_t, 2> hybrid{480, 960};
    static constexpr std::array<std::uint32_t, 4> celt{120, 240, 480, 960};

    unsigned toc = std::to_integer<unsigned>(packet[0]);
    unsigned config = toc >> 3;
    // The top five bits pick mode and frame length: below 96 is SILK, below 128 hybrid, the rest
    // CELT. For 0x1B, config is 3, giving 2880 samples.
    std::uint32_t perFrame = toc < 96 ? silk[config & 3] : toc < 128 ? hybrid[config & 1] : celt[config & 3];
    switch (toc & 3) {
    case 0:
        return perFrame;
    case 1:
    case 2:
        return 2 * perFrame;
    default:
        if (packet.size() < 2) return perFrame;
        // The low six bits hold the frame count; the upper two are flags. Three frames of 2880
        // make 8640, which decode rejects as over 5760.
        return perFrame * (std::to_integer<std::uint32_t>(packet[1]) & 0x3F);
    }
}

Bytes OpusDecoder::decode(std::span<const std::byte> packet) {
    // frameCount reads the first byte unconditionally, so this must come first.
    if (packet.empty()) return {};
    // A packet that declares no audio or more than an Opus packet can hold is corrupt.
    std::uint32_t declared = frameCount(packet);
    if (declared == 0 || declared > maxFrames) return {};
    std::vector<opus_int16> pcm(maxFrames);
    int frames = opus_decode(decoder_.get(), reinterpret_cast<const unsigned char*>(packet.data()),
                             static_cast<opus_int32>(packet.size()), pcm.data(), static_cast<int>(maxFrames), 0);
    if (frames <= 0) return {};
    // Mono, so frames equal samples; only those written are copied.
    Bytes samples(static_cast<std::size_t>(frames) * sizeof(opus_int16));
    std::memcpy(samples.data(), pcm.data(), samples.size());
    return samples;
}

} // namespace speech
