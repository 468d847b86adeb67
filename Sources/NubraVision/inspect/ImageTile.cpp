/*
 * Splits both axes of an image by one rule, crosses the results into overlapping tiles, and maps a
 * box found in a tile back through that tile's frame and image size.
 */
#include "ImageTile.hpp"

#include <algorithm>
#include <cmath>

namespace {
std::vector<double> starts(double length) {
    if (length <= ImageTile::side) {
        return {0};
    }
    std::vector<double> out;
    const double last = length - ImageTile::side;
    // The strict comparison keeps the final start from appearing twice: a length of 2400 gives 0
    // and 1000, while 2500 gives 0, 1000 and 1100.
    for (double start = 0; start < last; start += ImageTile::step) {
        out.push_back(start);
    }
    out.push_back(last);
    return out;
}
} // namespace

std::vector<ImageTile> ImageTile::tiles(Size size) {
    const double width = std::trunc(size.width);
    const double height = std::trunc(size.height);
    std::vector<ImageTile> out;
    for (const double y : starts(height)) {
        for (const double x : starts(width)) {
            out.push_back(
                ImageTile{Rect{x, y, std::min(width - x, side), std::min(height - y, side)}, Size{width, height}});
        }
    }
    return out;
}

// For a 1400-wide tile at 1000 in a 2400-wide image, x 0.5 becomes 1700 / 2400, about 0.708.
NormalizedRect ImageTile::toImage(const NormalizedRect& box) const {
    return NormalizedRect((frame.minX() + box.x * frame.width) / imageSize.width,
                          (frame.minY() + box.y * frame.height) / imageSize.height,
                          box.width * frame.width / imageSize.width, box.height * frame.height / imageSize.height);
}
