#include "GlyphNames.hpp"

#include <mupdf/fitz.h>

#include <cstring>

namespace {

// The characters of TeX's names (of its math and text-companion fonts)
// that the Adobe Glyph List lacks.
struct TexName {
    const char* name;
    int character;
};
constexpr TexName texNames[] = {
    {"coproduct", 0x2210},
    {"contintegral", 0x222E},
    {"unionsq", 0x2294},
    {"unionmulti", 0x228E},
    {"circledot", 0x2299},
    {"radical", 0x221A},
    {"braceleft", 0x007B},
    {"braceright", 0x007D},
    {"mapsto", 0x21A6},
    {"bigcircle", 0x25EF},
    {"mho", 0x2127},
    {"ohm", 0x2126},
    {"died", 0x2020},
    {"married", 0x26AD},
    {"divorced", 0x26AE},
    {"recipe", 0x211E},
    {"servicemark", 0x2120},
    {"published", 0x2117},
    {"discount", 0x2052},
    {"blanksymbol", 0x2422},
    {"tildelow", 0x02F7},
    {"hyphendbl", 0x2E40},
    {"quillbracketleft", 0x2045},
    {"quillbracketright", 0x2046},
    {"gnaborretni", 0x2E18},
    {"peso", 0x20B1},
    {"naira", 0x20A6},
    {"guarani", 0x20B2},
    {"baht", 0x0E3F},
};

// The endings TeX gives the sizes and pieces of one math character.
constexpr const char* texSizes[] = {"display", "text", "Bigg", "bigg", "Big", "big", "tp", "bt", "ex", "mid"};

bool isPrivateUse(int value) {
    return value >= 0xE000 && value <= 0xF8FF;
}

// The character of a whole name of the Adobe Glyph List or of TeX's table;
// 0 when neither has it (or only a private-use one).
int namedCharacter(const char* name) {
    const int value = fz_unicode_from_glyph_name_strict(name);
    if (value > 0 && value != FZ_REPLACEMENT_CHARACTER && !isPrivateUse(value)) {
        return value;
    }
    for (const TexName& tex : texNames) {
        if (std::strcmp(name, tex.name) == 0) {
            return tex.character;
        }
    }
    return 0;
}

// A name of either list, or one of them with a TeX size ending.
int listedCharacter(const char* name) {
    if (const int value = namedCharacter(name)) {
        return value;
    }
    const std::size_t length = std::strlen(name);
    for (const char* size : texSizes) {
        const std::size_t ending = std::strlen(size);
        if (length > ending + 2 && std::strcmp(name + length - ending, size) == 0) {
            char stem[64];
            std::memcpy(stem, name, length - ending);
            stem[length - ending] = 0;
            if (const int value = namedCharacter(stem)) {
                return value;
            }
        }
    }
    return 0;
}

// One component of a glyph name by the glyph-name rules: "uniXXXX..." (one
// character per four hex digits), "uXXXX" to "uXXXXXX", or a name of the
// Adobe Glyph List or TeX's. The count written to `out` (at most `room`), 0 when the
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
    // A name that only begins like one of hex digits ("union") is a name of the lists.
    auto allHex = [&](const char* digits, int count) { return hexValue(digits, count) >= 0; };
    if (nameLength >= 7 && std::strncmp(name, "uni", 3) == 0 && (nameLength - 3) % 4 == 0 &&
        allHex(name + 3, nameLength - 3)) {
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
    if (nameLength >= 5 && nameLength <= 7 && name[0] == 'u' && allHex(name + 1, nameLength - 1)) {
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
    const int value = listedCharacter(component);
    if (value == 0) {
        return 0;
    }
    out[0] = value;
    return 1;
}

// The characters of every component of the name, 0 when one means nothing.
int nameText(const char* name, int* out) {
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
    return length;
}

} // namespace

bool unmappedCharacter(int character) {
    return character == FZ_REPLACEMENT_CHARACTER || isPrivateUse(character);
}

int glyphNameText(const char* name, int* out) {
    return nameText(name, out);
}

int ligatureText(const char* name, int* out) {
    const int length = nameText(name, out);
    return length > 1 ? length : 0;
}
