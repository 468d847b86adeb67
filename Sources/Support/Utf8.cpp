/*
 * Decodes, checks and encodes UTF-8. nextScalar does all the decoding and moves the position by at
 * least one byte, so the loops in decodeUtf8, sanitizeUtf8 and isValidUtf8 end. It reports bad
 * input as U+FFFD, so callers that must tell this from a real U+FFFD look at the bytes it
 * consumed. Encoding goes through appendUtf8.
 */
#include "Utf8.hpp"

#include <cstdint>

namespace support {

char32_t nextScalar(std::string_view text, std::size_t& position) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    // Table 3-7 of Unicode: the well-formed byte sequences. The second byte's
    // range depends on the lead; later bytes are always 80..BF.
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        // Below A0 the scalar would fit in two bytes.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 and up would encode the surrogates D800..DFFF.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        // Below 90 three bytes would do.
        if (lead == 0xF0) low = 0x90;
        // F4 90 and up would exceed U+10FFFF.
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, or a byte that can start no sequence, is skipped alone.
        ++position;
        return replacementCharacter;
    }
    std::size_t taken = 1;
    for (; taken <= need && position + taken < text.size(); ++taken) {
        const std::uint8_t next = byte(position + taken);
        const std::uint8_t lo = taken == 1 ? low : 0x80;
        const std::uint8_t hi = taken == 1 ? high : 0xBF;
        if (next < lo || next > hi) break;
        value = (value << 6) | (next & 0x3F);
    }
    // The byte that broke a sequence is not consumed: E2 82 41 gives one U+FFFD for two bytes, and
    // 41 is decoded next as A. The complete E2 82 AC builds 2, then 0x82, then 0x20AC.
    position += taken;
    return taken == need + 1 ? value : replacementCharacter;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    // Each scalar takes at least one byte, so this is an upper bound.
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) out.push_back(nextScalar(text, position));
    return out;
}

std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        const char32_t scalar = nextScalar(text, position);
        // A U+FFFD spelled out in the text is well-formed and is copied as it stands.
        if (scalar == replacementCharacter && text.substr(start, position - start) != "\xEF\xBF\xBD") {
            appendUtf8(out, replacementCharacter);
        } else {
            out.append(text.substr(start, position - start));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (nextScalar(text, position) == replacementCharacter &&
            text.substr(start, position - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string encodeUtf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t scalar : scalars) appendUtf8(out, scalar);
    return out;
}

} // namespace support
