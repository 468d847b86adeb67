// Any bytes a gate may answer with before its empty line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "GateProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView answer(data, size);
    const bool accepted = GateProtocol::isAccepted(answer);
    // Only the status line counts: what follows its CR never changes the verdict.
    const auto cr = std::find(answer.begin(), answer.end(), std::uint8_t{0x0D});
    const ByteView status(answer.begin(), cr);
    if (GateProtocol::isAccepted(status) != accepted) std::abort();
    // An accepted answer carries the code itself.
    constexpr std::string_view ok = "200";
    if (accepted && std::search(status.begin(), status.end(), ok.begin(), ok.end()) == status.end()) std::abort();
    return 0;
}
