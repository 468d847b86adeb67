#include "audio/OpusPacker.hpp"

#include <opus.h>

namespace speak {

void OpusPacker::Release::operator()(::OpusEncoder* encoder) const {
    opus_encoder_destroy(encoder);
}

std::unique_ptr<OpusPacker> OpusPacker::make() {
    int error = OPUS_OK;
    // Speech is all this encoder ever carries: the voice mode tunes the codec
    // for intelligibility. Everything else stays at libopus's defaults.
    ::OpusEncoder* encoder = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || encoder == nullptr) {
        return nullptr;
    }
    std::unique_ptr<OpusPacker> packer(new OpusPacker());
    packer->encoder_.reset(encoder);
    return packer;
}

std::optional<std::vector<std::uint8_t>> OpusPacker::encode(std::span<const float> frame) {
    if (frame.size() != frameLength) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet(maxPacketSize);
    const opus_int32 length = opus_encode_float(encoder_.get(), frame.data(), static_cast<int>(frameLength),
                                                packet.data(), static_cast<opus_int32>(packet.size()));
    if (length <= 0) {
        return std::nullopt;
    }
    packet.resize(static_cast<std::size_t>(length));
    return packet;
}

} // namespace speak
