#include "GateProtocol.hpp"

#include <algorithm>
#include <string>

namespace GateProtocol {

Bytes request(std::string_view host, int targetPort) {
    std::string h(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    const std::string authority = h + ":" + std::to_string(targetPort);
    const std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    return Bytes(text.begin(), text.end());
}

bool isAccepted(ByteView answer) {
    const auto cr = std::find(answer.begin(), answer.end(), std::uint8_t{0x0D});
    const ByteView status(answer.begin(), cr);
    int piece = 0;
    auto i = status.begin();
    while (i != status.end()) {
        if (*i == 0x20) {
            ++i;
            continue;
        }
        const auto start = i;
        while (i != status.end() && *i != 0x20) ++i;
        ++piece;
        if (piece == 2) {
            const ByteView word(start, i);
            return word.size() == 3 && word[0] == '2' && word[1] == '0' && word[2] == '0';
        }
    }
    return false;
}

bool isUsableHost(std::string_view host) {
    if (host.empty()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (c <= 0x20 || c == 0x7F) return false;
        // U+0080..U+009F in UTF-8: C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < host.size()) {
            const auto next = static_cast<unsigned char>(host[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

bool isHostName(std::string_view name) {
    constexpr std::size_t longestName = 253, longestLabel = 63;
    if (name.empty() || name.size() > longestName) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false; // an empty label: leading, trailing or doubled dot
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed || ++label > longestLabel) return false;
    }
    return label > 0;
}

} // namespace GateProtocol
