#pragma once
// Carries out one page of a redaction plan on a bitmap, in place: blurs its
// areas, paints over each text box in the colour of the paper around it and
// writes the replacement text in the colour of the ink that was there.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "PixelColor.hpp"
#include "RedactionPlan.hpp"

class PagePainter {
public:
    static constexpr double blurGrowth = 0.15;
    static constexpr int blurSide = 5;
    static constexpr double fillGrowth = 0.08;

    explicit PagePainter(Bitmap bitmap) : bitmap_(std::move(bitmap)) {}

    // Uses the page's `edits` and `blurs`. Throws renderingFailed when a
    // blur's scratch raster cannot be made; earlier blurs stay.
    void apply(const PageRedaction& page);

private:
    struct PreparedEdit {
        PlacedText placed; // box narrowed to the ink, maxWidth reduced to match
        Rect rect;         // the plan's box on the bitmap: the area to fill
        PixelColor background;
        PixelColor ink;
    };

    void blur(const Rect& rect);
    PreparedEdit prepare(const PlacedText& edit) const;

    Bitmap bitmap_;
};

// The font size of a replacement on a canvas of `canvasWidth` × `canvasHeight`
// (bottom-left origin), as TextLayout fits it to the plan's box.
double fittedFontSize(const PlacedText& placed, double canvasWidth, double canvasHeight);
