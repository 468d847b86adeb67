// Any datagram that arrives on the multicast DNS socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "mdns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto address =
        voice::mdns::addressIn(std::span<const std::uint8_t>(data, size), "2fcde618-b5f7-46cd-9b5a-1fb83896f754.local");
    // An address in text form, IPv4 or IPv6, never more.
    if (address && (address->empty() || address->size() > 45)) std::abort();
    return 0;
}
