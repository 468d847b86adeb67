/*
 * Gives glyphs 16-bit codes and remembers them, then derives the font tables from that record.
 * hexCodes must have run for every line first, since it fills both maps through codeFor and the
 * const methods only read them. The maps are ordered by code, so the tables come out sorted.
 */
#include "GlyphCodeRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

void appendHex16(std::string& out, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    out += text;
}

// The character as UTF-16BE hex digits.
void appendUtf16Hex(std::string& out, char32_t character) {
    if (character >= 0x10000) {
        // A surrogate pair: U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits
        // DE00.
        const char32_t v = character - 0x10000;
        appendHex16(out, 0xD800 + (v >> 10));
        appendHex16(out, 0xDC00 + (v & 0x3FF));
    } else {
        appendHex16(out, character);
    }
}

} // namespace

std::string GlyphCodeRecorder::hexCodes(std::span<const NominalGlyph> glyphs) {
    std::string out;
    out.reserve(glyphs.size() * 4);
    for (const NominalGlyph& glyph : glyphs) {
        appendHex16(out, codeFor(glyph));
    }
    return out;
}

std::uint32_t GlyphCodeRecorder::codeFor(const NominalGlyph& glyph) {
    std::uint32_t code = glyph.glyph;
    if (glyph.glyph == 0) {
        const auto known = missing_.find(glyph.character);
        if (known != missing_.end()) {
            code = known->second;
        } else {
            // With 500 glyphs the first missing character gets code 500 and the next new one 501;
            // a repeated one is found in missing_ and keeps its code.
            code = glyphCount_ + static_cast<std::uint32_t>(missing_.size());
            if (code > 0xFFFF) {
                // No two-byte code is left, so the character is shown as glyph 0 and gets neither
                // a width nor a ToUnicode entry.
                return 0;
            }
            missing_.emplace(glyph.character, code);
        }
    }
    // The first use of a code settles its character and advance; later uses change nothing.
    used_.try_emplace(code, UsedCode{glyph.character, glyph.advance});
    return code;
}

std::vector<std::uint32_t> GlyphCodeRecorder::shownGlyphs() const {
    std::vector<std::uint32_t> glyphs;
    for (const auto& [code, used] : used_) {
        if (code < glyphCount_) {
            glyphs.push_back(code);
        }
    }
    return glyphs;
}

std::vector<std::pair<int, int>> GlyphCodeRecorder::widths() const {
    std::vector<std::pair<int, int>> widths;
    for (const auto& [code, used] : used_) {
        widths.emplace_back(static_cast<int>(code), static_cast<int>(std::lround(used.advance * 1000)));
    }
    return widths;
}

std::vector<std::uint8_t> GlyphCodeRecorder::codeToGlyph() const {
    std::vector<std::uint8_t> map;
    if (missing_.empty()) {
        return map;
    }
    // codeFor records a missing character's code in used_ as well, so used_ cannot be empty here.
    const std::uint32_t last = used_.rbegin()->first;
    for (std::uint32_t code = 0; code <= last; ++code) {
        const std::uint32_t glyph = code < glyphCount_ ? code : 0;
        map.push_back(static_cast<std::uint8_t>(glyph >> 8));
        map.push_back(static_cast<std::uint8_t>(glyph & 0xFF));
    }
    return map;
}

std::string GlyphCodeRecorder::toUnicodeMap() const {
    std::vector<std::pair<std::uint32_t, char32_t>> mapped;
    for (const auto& [code, used] : used_) {
        if (code != 0) {
            mapped.emplace_back(code, used.character);
        }
    }
    std::string map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfchar block may hold at most 100 entries, so 250 codes become blocks of 100, 100 and 50.
    for (std::size_t begin = 0; begin < mapped.size(); begin += 100) {
        const std::size_t end = std::min(mapped.size(), begin + 100);
        map += std::to_string(end - begin) + " beginbfchar\n";
        for (std::size_t i = begin; i < end; ++i) {
            map += '<';
            appendHex16(map, mapped[i].first);
            map += "> <";
            appendUtf16Hex(map, mapped[i].second);
            map += ">\n";
        }
        map += "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return map;
}
