#include "GlyphNames.hpp"

#include <mupdf/fitz.h>

#include <cstring>

namespace {

// One component of a glyph name by the glyph-name rules: "uniXXXX..." (one
// character per four hex digits), "uXXXX" to "uXXXXXX", or a name of the
// Adobe Glyph List. The count written to `out` (at most `room`), 0 when the
// component means nothing.
int componentText(const char* name, int nameLength, int* out, int room) {
    auto hexValue = [](const char* digits, int count) {
        long value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = digits[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                return -1L;
            }
            value = value * 16 + digit;
        }
        return value;
    };
    auto isScalar = [](long value) { return value >= 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); };
    if (nameLength >= 7 && std::strncmp(name, "uni", 3) == 0 && (nameLength - 3) % 4 == 0) {
        const int count = (nameLength - 3) / 4;
        if (count > room) {
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            const long value = hexValue(name + 3 + 4 * i, 4);
            if (!isScalar(value)) {
                return 0;
            }
            out[i] = static_cast<int>(value);
        }
        return count;
    }
    if (nameLength >= 5 && nameLength <= 7 && name[0] == 'u') {
        const long value = hexValue(name + 1, nameLength - 1);
        if (isScalar(value) && room >= 1) {
            out[0] = static_cast<int>(value);
            return 1;
        }
        return 0;
    }
    char component[64];
    if (nameLength <= 0 || nameLength >= static_cast<int>(sizeof component) || room < 1) {
        return 0;
    }
    std::memcpy(component, name, static_cast<std::size_t>(nameLength));
    component[nameLength] = 0;
    const int value = fz_unicode_from_glyph_name_strict(component);
    if (value <= 0 || value == FZ_REPLACEMENT_CHARACTER) {
        return 0;
    }
    out[0] = value;
    return 1;
}

} // namespace

int ligatureText(const char* name, int* out) {
    int nameLength = 0;
    while (name[nameLength] != 0 && name[nameLength] != '.') {
        ++nameLength;
    }
    int length = 0;
    for (int start = 0; start < nameLength;) {
        int end = start;
        while (end < nameLength && name[end] != '_') {
            ++end;
        }
        const int got = componentText(name + start, end - start, out + length, maxLigatureLength - length);
        if (got == 0) {
            return 0;
        }
        length += got;
        start = end + 1;
    }
    return length > 1 ? length : 0;
}
