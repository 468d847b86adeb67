// Any packet a host may hand to a player.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto duration = voice::player::durationOf(std::span<const std::uint8_t>(data, size));
    // A TOC byte declares at most 63 frames of 60 ms, and at least one of 2.5 ms.
    if (duration < std::chrono::microseconds(2500) || duration > std::chrono::milliseconds(63 * 60)) std::abort();
    return 0;
}
