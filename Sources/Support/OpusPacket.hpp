#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace support {

// What one Opus packet holds, read from its table of contents as libopus
// reads it (RFC 6716, section 3): samples per channel at 48 kHz. Nothing for
// an empty or malformed packet, or one that declares more than 120 ms.
[[nodiscard]] std::optional<std::uint32_t> opusPacketSamples(std::span<const std::uint8_t> packet);

// The same as a playing time.
[[nodiscard]] std::optional<std::chrono::nanoseconds> opusPacketDuration(std::span<const std::uint8_t> packet);

} // namespace support
