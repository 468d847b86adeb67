#pragma once

#include <string>

#include "Bytes.hpp"

// A ClientHello record naming `name` (the minimum the reader walks), as an
// app's first bytes on a TLS connection. Names up to 200 bytes.
inline Bytes testHello(const std::string& name) {
    const auto byte = [](std::size_t v) { return std::string(1, static_cast<char>(v)); };
    const std::size_t n = name.size();
    const std::string extension =
        std::string("\0\0\0", 3) + byte(n + 5) + '\0' + byte(n + 3) + '\0' + '\0' + byte(n) + name;
    const std::string body = std::string("\3\3") + std::string(32, '\7') + std::string("\0\0\2\x13\1\1\0\0", 8) +
                             byte(extension.size()) + extension;
    const std::string message = std::string("\1\0\0", 3) + byte(body.size()) + body;
    const std::string record = std::string("\x16\3\1\0", 4) + byte(message.size()) + message;
    return Bytes(record.begin(), record.end());
}
