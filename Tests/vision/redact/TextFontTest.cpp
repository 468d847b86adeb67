/*
 * Checks that the interface font and Helvetica resolve, that shaping and plain glyph lookup give
 * the same count, and that a subset opens in FreeType. Glyph ids taken from the full font are used
 * unchanged to load glyphs from the subset.
 */
#include "TextFont.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <fstream>

TEST(TextFont, InterfaceFontAndItsFallbackResolve) {
    const TextFont* font = TextFont::interfaceFont();
    ASSERT_NE(font, nullptr);
    const auto helvetica = TextFont::load("Helvetica");
    ASSERT_NE(helvetica, nullptr);
    // Shaping and nominal glyphs agree on plain text; widths scale with size.
    const auto shaped = font->shape("Person 1");
    const auto nominal = font->nominalGlyphs("Person 1");
    ASSERT_EQ(shaped.size(), 8u);
    ASSERT_EQ(nominal.size(), 8u);
    for (std::size_t i = 0; i < nominal.size(); ++i) {
        EXPECT_NE(nominal[i].glyph, 0u) << i;
        EXPECT_GT(nominal[i].advance, 0) << i;
    }
    EXPECT_EQ(nominal[0].character, U'P');
    // Invalid UTF-8 becomes one replacement character per bad byte.
    const auto broken = font->nominalGlyphs("a\xff\xc3");
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[1].character, U'\uFFFD');
    EXPECT_EQ(broken[2].character, U'\uFFFD');
}

TEST(TextFont, SubsetIsALoadableFontWithTheSameGlyphIds) {
    const TextFont* font = TextFont::interfaceFont();
    ASSERT_NE(font, nullptr);
    std::vector<std::uint32_t> glyphs;
    for (const NominalGlyph& glyph : font->nominalGlyphs("Email 1 ёж")) {
        glyphs.push_back(glyph.glyph);
    }
    const std::vector<std::uint8_t> file = font->subset(glyphs);
    // Opened at the end, so that tellg gives the size of the file.
    std::ifstream original(font->path(), std::ios::binary | std::ios::ate);
    EXPECT_LT(file.size() * 10, static_cast<std::size_t>(original.tellg())); // a small part of the font

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // FreeType reads this buffer in place, so it has to outlive the face.
    ASSERT_EQ(FT_New_Memory_Face(library, file.data(), static_cast<FT_Long>(file.size()), 0, &face), 0);
    for (const std::uint32_t glyph : glyphs) {
        ASSERT_LT(glyph, static_cast<std::uint32_t>(face->num_glyphs));
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE), 0) << glyph;
        // A space has no outline points, so only its glyph is exempt.
        if (glyph != font->nominalGlyphs(" ")[0].glyph) {
            EXPECT_GT(face->glyph->outline.n_points, 0) << glyph;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
