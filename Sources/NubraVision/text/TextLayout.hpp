#pragma once
// Fitting replacement text to the box it takes the place of, and drawing it
// as one line with its baseline 0.21 × the font size above the box's bottom
// edge. Shared by the page painter (into a bitmap) and the invisible text
// layer of a rasterised PDF page.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "PixelColor.hpp"
#include "TextFont.hpp"

#include <string>
#include <string_view>
#include <vector>

// One laid-out line of text: no wrapping.
struct LaidOutLine {
    std::string text;
    const TextFont* font = nullptr; // null when no font could be made: nothing is drawn
    double size = 0;
    PixelColor color;
    std::vector<ShapedGlyph> glyphs;

    // Typographic advance width at `size`.
    double width() const;
};

// Where a line is drawn: a bitmap, or a PDF page's text layer.
class TextCanvas {
public:
    virtual ~TextCanvas() = default;
    // Draws the line with its baseline origin at (x, y), bottom-left origin.
    virtual void drawLine(const LaidOutLine& line, double x, double y) = 0;
};

// Draws anti-aliased glyphs into a bitmap.
class BitmapTextCanvas final : public TextCanvas {
public:
    explicit BitmapTextCanvas(Bitmap& bitmap) : bitmap_(bitmap) {}
    void drawLine(const LaidOutLine& line, double x, double y) override;

private:
    Bitmap& bitmap_;
};

class TextLayout {
public:
    static constexpr double referenceSize = 100;
    static constexpr double heightFactor = 1.25;
    static constexpr double baselineFactor = 0.21;

    // The font size at which `text` takes the place of `original` in `rect`
    // (canvas units): the size at which `original` fills the box's width, at
    // most 1.25 × the box's height, and small enough for `text` to stay
    // within `maxWidth` (a fraction) of the canvas width.
    static double fittedFontSize(std::string_view original, std::string_view text, double maxWidth, const Rect& rect,
                                 double canvasWidth);

    // Draws `text` in `rect` (canvas units, bottom-left origin) at `size`.
    static void drawText(std::string_view text, const Rect& rect, double size, PixelColor color, TextCanvas& canvas);

    // The line of `text` in the interface font (or its fallback).
    static LaidOutLine makeLine(std::string_view text, double size, PixelColor color);
};
