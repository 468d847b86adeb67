#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace support {

// Raw bytes as they come from and go to a stream or a peer.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

} // namespace support
