#pragma once
// The codes the invisible text of a written PDF shows through its one
// embedded font (Identity-H, two bytes a code), recorded as lines are
// written, and the font tables made from them when the document is done.
//
// A character the font has is shown by its glyph id; one it lacks by a code
// of its own past the font's glyphs, drawn with glyph 0, so that the
// ToUnicode map still gives it back.
#include "TextFont.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

class GlyphCodeRecorder {
public:
    explicit GlyphCodeRecorder(std::uint32_t glyphCount) : glyphCount_(glyphCount) {}

    // The glyphs' codes as hexadecimal digits, four a code, for a string
    // operand of Tj; each code is recorded.
    std::string hexCodes(std::span<const NominalGlyph> glyphs);

    bool empty() const noexcept { return used_.empty(); }
    // The font's own glyphs shown, in increasing order.
    std::vector<std::uint32_t> shownGlyphs() const;
    // Each code shown with its advance in thousandths of an em.
    std::vector<std::pair<int, int>> widths() const;
    // The glyph id of each code from 0 to the last shown, two bytes each,
    // big-endian; empty when every code is its glyph id.
    std::vector<std::uint8_t> codeToGlyph() const;
    // The ToUnicode CMap giving each shown code (but 0) its character.
    std::string toUnicodeMap() const;

private:
    struct UsedCode {
        char32_t character = 0;
        double advance = 0; // ems
    };
    std::uint32_t codeFor(const NominalGlyph& glyph);

    std::uint32_t glyphCount_;
    std::map<std::uint32_t, UsedCode> used_;
    std::map<char32_t, std::uint32_t> missing_;
};
