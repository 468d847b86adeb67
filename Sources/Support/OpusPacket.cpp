/*
 * Asks libopus how long a packet is, in samples at 48 kHz or as time, without decoding its audio.
 */
#include "OpusPacket.hpp"

#include <opus.h>

#include <limits>

namespace support {

std::optional<std::uint32_t> opusPacketSamples(std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max()))
        return std::nullopt;
    const int samples = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48000);
    // libopus reports a malformed packet as a negative code.
    if (samples <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(samples);
}

std::optional<std::chrono::nanoseconds> opusPacketDuration(std::span<const std::uint8_t> packet) {
    const auto samples = opusPacketSamples(packet);
    if (!samples) return std::nullopt;
    // Multiplying first keeps the precision: 960 samples give 20,000,000 ns.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(*samples) * 1'000'000'000 / 48000);
}

} // namespace support
