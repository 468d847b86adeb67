// Any bytes a gate may answer with before its empty line.
#include <cstddef>
#include <cstdint>

#include "GateProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)GateProtocol::isAccepted(ByteView(data, size));
    return 0;
}
