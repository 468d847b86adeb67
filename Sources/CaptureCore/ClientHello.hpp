#pragma once

#include <string>

#include "Bytes.hpp"

// Finds the server name an app asks for in the first bytes it sends on a TLS
// connection. A pure function over all bytes buffered so far; call it again
// when more arrive.
class ClientHello {
public:
    struct Result {
        enum class Kind { server, incomplete, nameless };
        Kind kind = Kind::incomplete;
        std::string name; // set for `server` only

        static Result server(std::string name) { return {Kind::server, std::move(name)}; }
        static Result incomplete() { return {Kind::incomplete, {}}; }
        static Result nameless() { return {Kind::nameless, {}}; }

        friend bool operator==(const Result&, const Result&) = default;
    };

    // `server` with the first host_name of the server_name extension;
    // `incomplete` while the leading handshake records do not yet hold the
    // whole message; `nameless` when more bytes cannot help, including a name
    // that could not be written safely into a gate request.
    [[nodiscard]] static Result read(ByteView bytes);
};
