#include "base64.hpp"

#include <glib.h>

namespace voice {
namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool wellFormed(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // Before the last two pads: the alphabet only (so no third pad, and no
    // data after padding).
    for (std::size_t i = 0; i + pads < text.size(); ++i)
        if (!inAlphabet(text[i])) return false;
    return true;
}

} // namespace

std::string toBase64(std::span<const std::uint8_t> data) {
    if (data.empty()) return {}; // GLib takes no buffer of none
    // What GLib's coder writes at most: four characters per three bytes
    // begun, and four more for what the last step holds back.
    std::string out((data.size() / 3 + 2) * 4, '\0');
    gint state = 0;
    gint save = 0;
    gsize n = g_base64_encode_step(data.data(), data.size(), FALSE, out.data(), &state, &save);
    n += g_base64_encode_close(FALSE, out.data() + n, &state, &save);
    out.resize(n);
    return out;
}

std::optional<support::Bytes> fromBase64(std::string_view text) {
    if (!wellFormed(text)) return std::nullopt;
    if (text.empty()) return support::Bytes{};
    support::Bytes out(text.size() / 4 * 3);
    gint state = 0;
    guint save = 0;
    const gsize n = g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save);
    out.resize(n);
    return out;
}

} // namespace voice
