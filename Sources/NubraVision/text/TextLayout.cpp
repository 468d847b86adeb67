/*
 * Measures, sizes and draws single lines of text. makeLine shapes the text once in the interface
 * font; since glyph advances are in ems, width() scales linearly with the font size.
 * fittedFontSize relies on that, measuring at a reference size and solving for the wanted one by
 * proportion, while drawText places the line through whichever TextCanvas it is given.
 */
#include "TextLayout.hpp"

#include <algorithm>
#include <limits>

double LaidOutLine::width() const {
    double advance = 0;
    for (const ShapedGlyph& glyph : glyphs) {
        advance += glyph.advance;
    }
    return advance * size;
}

void BitmapTextCanvas::drawLine(const LaidOutLine& line, double x, double y) {
    if (line.font == nullptr) {
        return;
    }
    const PixelCanvas canvas{bitmap_.data(), bitmap_.width(), bitmap_.height(), bitmap_.bytesPerRow()};
    // Clamps before narrowing, so 300 becomes 255; a bare cast would wrap it to 44.
    auto channel = [](std::int64_t value) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
    };
    line.font->draw(line.glyphs, line.size, x, y, channel(line.color.red), channel(line.color.green),
                    channel(line.color.blue), canvas);
}

LaidOutLine TextLayout::makeLine(std::string_view text, double size, PixelColor color) {
    LaidOutLine line;
    line.text = std::string(text);
    line.font = TextFont::interfaceFont();
    line.size = size;
    line.color = color;
    // Without a font the line keeps no glyphs, so its width is 0 and drawLine skips it.
    if (line.font != nullptr) {
        line.glyphs = line.font->shape(text);
    }
    return line;
}

double TextLayout::fittedFontSize(std::string_view original, std::string_view text, double maxWidth, const Rect& r,
                                  double canvasWidth) {
    constexpr PixelColor black{0, 0, 0};
    const double originalWidth = makeLine(original, referenceSize, black).width();
    // An original 250 wide at size 100, in a box 50 wide, gives 50 × 100 / 250 = 20. With zero
    // width the limit becomes the largest double and drops out of the minimum.
    const double byOriginal =
        originalWidth > 0 ? r.width * referenceSize / originalWidth : std::numeric_limits<double>::max();
    const double byHeight = r.height * heightFactor;
    const double textWidth = makeLine(text, referenceSize, black).width();
    // Guards the division: empty text has no width to limit.
    if (textWidth > 0) {
        const double byWidth = maxWidth * canvasWidth * referenceSize / textWidth;
        return std::min({byWidth, byHeight, byOriginal});
    }
    return std::min(byHeight, byOriginal);
}

void TextLayout::drawText(std::string_view text, const Rect& rect, double size, PixelColor color, TextCanvas& canvas) {
    const LaidOutLine line = makeLine(text, size, color);
    canvas.drawLine(line, rect.minX(), rect.minY() + baselineFactor * size);
}
