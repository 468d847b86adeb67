/*
 * Paints a page's redactions in three passes: blurs, fills, then replacement text. Colours and ink
 * extents are sampled between the blurs and the first fill, so they come from the blurred page but
 * never from a painted box. All fills are done before any text is drawn, so the fill of one edit
 * cannot cover the replacement of another.
 */
#include "PagePainter.hpp"

#include "ColorSampler.hpp"
#include "NubraVisionError.hpp"
#include "ScaledDrawing.hpp"
#include "TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

Rgba opaque(const PixelColor& color) {
    auto channel = [](std::int64_t value) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
    };
    return Rgba{channel(color.red), channel(color.green), channel(color.blue), 255};
}

} // namespace

void PagePainter::apply(const PageRedaction& page) {
    const double width = bitmap_.width();
    const double height = bitmap_.height();
    for (const NormalizedRect& area : page.blurs) {
        blur(placeOnCanvas(area, width, height));
    }
    // Every edit is sampled from the page before anything is filled.
    std::vector<PreparedEdit> prepared;
    prepared.reserve(page.edits.size());
    for (const PlacedText& edit : page.edits) {
        prepared.push_back(prepare(edit));
    }
    const Rect bounds{0, 0, width, height};
    for (const PreparedEdit& edit : prepared) {
        // A box 20 pixels high is filled 1.6 pixels further out on each side, which also covers
        // glyph edges that reach just past it.
        const double growth = fillGrowth * std::abs(edit.rect.height);
        // Clipped first, so that only finite rectangles reach the fill.
        const auto filled = insetBy(edit.rect, -growth, -growth);
        if (const auto clipped = filled ? intersection(*filled, bounds) : std::nullopt) {
            bitmap_.fill(*clipped, opaque(edit.background));
        }
    }
    BitmapTextCanvas canvas(bitmap_);
    for (const PreparedEdit& edit : prepared) {
        if (edit.placed.text.empty()) {
            continue;
        }
        const double size = fittedFontSize(edit.placed, width, height);
        TextLayout::drawText(edit.placed.text, placeOnCanvas(edit.placed.box, width, height), size, edit.ink, canvas);
    }
}

// Gathers all that the later passes need while the old text is still on the page. The fill keeps
// the full box, whereas the text gets the box narrowed to the ink, so the replacement starts where
// the old ink did.
PagePainter::PreparedEdit PagePainter::prepare(const PlacedText& edit) const {
    const double width = bitmap_.width();
    const double height = bitmap_.height();
    const ColorSampler sampler(bitmap_);
    const Rect rect = placeOnCanvas(edit.box, width, height);
    const PixelColor background = sampler.backgroundColor(rect);
    const Rect extent = sampler.inkExtent(rect, background);
    const PixelColor ink = sampler.inkColor(rect, background);
    const NormalizedRect narrowed = NormalizedRect::fromBottomLeft(extent, Rect{0, 0, width, height});
    PlacedText placed = edit;
    placed.box = narrowed;
    // Keeps the right-hand limit where the plan put it: if the box starts at 0.10 and the ink at
    // 0.12, a maxWidth of 0.30 becomes 0.28, and both end at 0.40.
    placed.maxWidth = edit.maxWidth - (narrowed.x - edit.box.x);
    return PreparedEdit{std::move(placed), rect, background, ink};
}

void PagePainter::blur(const Rect& rect) {
    const double width = bitmap_.width();
    const double height = bitmap_.height();
    const Rect r = standardized(rect);
    // Growth follows the shorter side: a 200 by 40 area grows by 6 pixels on each side.
    const double growth = blurGrowth * std::min(r.width, r.height);
    const auto grown = insetBy(r, -growth, -growth);
    if (!grown) {
        return;
    }
    const auto clipped = intersection(*grown, Rect{0, 0, width, height});
    if (!clipped) {
        return;
    }
    const Rect area = integral(*clipped);
    if (area.isEmpty() || area.width < 1 || area.height < 1) {
        return;
    }
    // The area is squeezed into 5 by 5 pixels and stretched back, so only coarse colour remains.
    Bitmap scratch(blurSide, blurSide);
    // The area out of the page, rows counted from the top.
    const Bitmap cutOut = bitmap_.crop(Rect{area.minX(), height - area.maxY(), area.width, area.height});
    drawReduced(cutOut, scratch);
    drawEnlarged(scratch, bitmap_, area);
}

double fittedFontSize(const PlacedText& placed, double canvasWidth, double canvasHeight) {
    return TextLayout::fittedFontSize(placed.original, placed.text, placed.maxWidth,
                                      placeOnCanvas(placed.box, canvasWidth, canvasHeight), canvasWidth);
}
