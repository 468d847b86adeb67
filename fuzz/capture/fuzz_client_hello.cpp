// Any bytes an app may send first on a TLS connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ClientHello.hpp"
#include "GateProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ClientHello::Result result = ClientHello::read(ByteView(data, size));
    if (result.kind == ClientHello::Result::Kind::server) {
        // A name handed out must always be safe to put into a gate request.
        if (!GateProtocol::isUsableHost(result.name)) std::abort();
        (void)GateProtocol::request(result.name, 443);
    } else if (!result.name.empty()) {
        std::abort();
    }
    // Reading is a pure function of the bytes: a prefix never claims more.
    for (std::size_t cut = 0; cut < size; cut += 1 + size / 8) {
        const ClientHello::Result part = ClientHello::read(ByteView(data, cut));
        if (part.kind == ClientHello::Result::Kind::server && !(part == result)) std::abort();
    }
    return 0;
}
