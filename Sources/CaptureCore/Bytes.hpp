#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Raw bytes as they travel between an app, the daemon and the gate.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
