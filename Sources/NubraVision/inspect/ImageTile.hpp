#pragma once
// One piece of an image read on its own: frame in pixels (origin top-left,
// y downward) and the whole image's size.
#include "Geometry.hpp"
#include "NormalizedRect.hpp"

#include <vector>

struct ImageTile {
    static constexpr double side = 1400;
    static constexpr double step = 1000;

    Rect frame;
    Size imageSize;

    // Tiles covering an image of this size, row by row.
    static std::vector<ImageTile> tiles(Size size);

    // A box normalised to the tile, as a box normalised to the whole image.
    NormalizedRect toImage(const NormalizedRect& box) const;

    friend bool operator==(const ImageTile&, const ImageTile&) = default;
};
