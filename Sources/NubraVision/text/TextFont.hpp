#pragma once
// The text adaptor: fonts found with fontconfig, shaped with HarfBuzz and
// drawn with FreeType. It offers what text layout needs and nothing more:
// the interface font (with its fallback), single-line shaping with the
// typographic advance width, anti-aliased drawing of a shaped line into a
// premultiplied RGBA raster, and the pieces the PDF writer needs to embed
// the font (nominal glyphs, advances and a subset of the font file).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A raw premultiplied RGBA raster, top row first in memory; drawing
// coordinates have their origin at the bottom-left, y upwards.
struct PixelCanvas {
    std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
};

// One glyph of a shaped line; advance and offsets are in ems (multiply by
// the font size to get canvas units).
struct ShapedGlyph {
    std::uint32_t glyph = 0;
    double advance = 0;
    double xOffset = 0;
    double yOffset = 0;
};

// One character of a text mapped straight to the font's glyph (no shaping),
// as the PDF writer lays it out.
struct NominalGlyph {
    std::uint32_t glyph = 0;
    char32_t character = 0;
    double advance = 0; // ems
};

class TextFont {
public:
    // The regular face fontconfig resolves for "system-ui"; when that cannot
    // be loaded, the face it resolves for "Helvetica". Null when neither
    // loads. Loaded once per process.
    static const TextFont* interfaceFont();

    // The regular face fontconfig resolves for `family`, or null.
    static std::unique_ptr<TextFont> load(std::string_view family);

    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Shapes UTF-8 text as one line (invalid bytes are replaced).
    std::vector<ShapedGlyph> shape(std::string_view utf8) const;

    // Characters of the text with the font's nominal glyph for each (0 when
    // the font has none).
    std::vector<NominalGlyph> nominalGlyphs(std::string_view utf8) const;

    // Draws a shaped line at `size` with its baseline origin at (x, y) in
    // drawing coordinates, in an opaque colour, anti-aliased and clipped to
    // the canvas. A size that is not a positive finite number draws nothing.
    void draw(std::span<const ShapedGlyph> glyphs, double size, double x, double y, std::uint8_t red,
              std::uint8_t green, std::uint8_t blue, const PixelCanvas& canvas) const;

    // The font file cut down to glyph 0 and the given glyphs, which keep
    // their ids; throws std::runtime_error when the font cannot be subset.
    std::vector<std::uint8_t> subset(std::span<const std::uint32_t> glyphs) const;

    std::string postScriptName() const;
    std::uint32_t glyphCount() const;
    // Font-wide metrics in ems, for a font descriptor.
    double ascender() const;
    double descender() const;
    // Bounding box of all glyphs in ems: x0, y0, x1, y1.
    std::array<double, 4> boundingBox() const;

    const std::string& path() const;

private:
    struct Impl;
    explicit TextFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
