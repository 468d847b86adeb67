#pragma once
// Reads the colour of the paper around a box, the colour of the ink in it
// and the horizontal extent of the ink, straight from a bitmap's pixels and
// before anything is painted. Integer arithmetic on the stored bytes only.
// Rectangles are in the bitmap's drawing coordinates (pixels, origin
// bottom-left). Nothing here fails: a box outside the bitmap is clipped.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "PixelColor.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class ColorSampler {
public:
    explicit ColorSampler(const Bitmap& bitmap) : bitmap_(bitmap) {}

    // Median of a ring 2 pixels outside the box; white when nothing can be read.
    PixelColor backgroundColor(const Rect& around) const;
    // Median of the 5 % of the box's samples most different from the
    // background; black when nothing can be read.
    PixelColor inkColor(const Rect& in, const PixelColor& against) const;
    // The box narrowed to the columns holding ink (a distance above 60 from
    // the background), keeping its vertical position and height; the box
    // unchanged when no column holds ink.
    Rect inkExtent(const Rect& in, const PixelColor& against) const;

    // The whole pixels a rectangle covers: first and last column from the
    // left, first and last row from the top, all inclusive.
    struct PixelFrame {
        std::int64_t left = 0;
        std::int64_t right = 0;
        std::int64_t top = 0;
        std::int64_t bottom = 0;
        friend bool operator==(const PixelFrame&, const PixelFrame&) = default;
    };
    PixelFrame pixelFrame(const Rect& of) const;

    // Per-channel median (the upper middle value for an even count).
    static std::optional<PixelColor> median(std::vector<PixelColor> of);

private:
    std::optional<PixelColor> read(std::int64_t x, std::int64_t rowFromTop) const;
    const Bitmap& bitmap_;
};
