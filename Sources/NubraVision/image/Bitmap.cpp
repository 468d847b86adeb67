/*
 * Allocates the raster within its limits, fills rectangles, flattens to grey and copies pixels.
 * snapshot() and crop() build their results through the checking constructor, so these own
 * separate buffers and can fail as it does. fill() counts y from the bottom, whereas crop() and
 * pixel() count from the top.
 */
#include "Bitmap.hpp"

#include "NubraVisionError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

Bitmap::Bitmap(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        throw NubraVisionError::unreadable;
    }
    // Dividing avoids overflow in width * height: at height 10000 the widest allowed is 12000.
    // Passing this check also means both sides fit an int.
    if (width > pixelLimit / height) {
        throw NubraVisionError::tooLarge;
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    const std::size_t size = bytesPerRow() * static_cast<std::size_t>(height_);
    std::uint8_t* raw = new (std::nothrow) std::uint8_t[size]();
    if (raw == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    pixels_ = std::shared_ptr<std::uint8_t[]>(raw);
}

namespace {
// The first index whose pixel centre (index + 0.5) is at or past `edge`,
// kept within [0, count]; a NaN edge gives 0.
long firstCentreFrom(double edge, int count) {
    // An edge at 2.5 gives 2, as that centre lies on it; 2.6 gives 3.
    const double index = std::ceil(edge - 0.5);
    // Written as a negated comparison so that NaN lands here too.
    if (!(index > 0)) {
        return 0;
    }
    // Compared before the cast, so an infinite edge is never converted to long.
    return index >= count ? count : static_cast<long>(index);
}
} // namespace

void Bitmap::fill(const Rect& rect, Rgba color) {
    // Columns whose centre c + 0.5 lies in [minX, maxX); drawing y of row r
    // (from the top) has its centre at height - r - 0.5. Any rectangle, even
    // one with infinite or NaN edges, is clipped to the bitmap.
    const long firstColumn = firstCentreFrom(rect.minX(), width_);
    const long endColumn = firstCentreFrom(rect.maxX(), width_);
    // Flipping y swaps the edges: with height 10, a rectangle from y 2 to 5 covers rows 5 to 7.
    const long firstRow = firstCentreFrom(height_ - rect.maxY(), height_);
    const long endRow = firstCentreFrom(height_ - rect.minY(), height_);
    if (!(firstColumn < endColumn) || !(firstRow < endRow) || std::isnan(rect.width) || std::isnan(rect.height)) {
        return;
    }
    // The alpha of `color` is ignored; at 255 the channels need no premultiplying.
    const std::uint8_t value[4] = {color.red, color.green, color.blue, 255};
    for (long row = firstRow; row < endRow; ++row) {
        std::uint8_t* p = pixel(static_cast<int>(firstColumn), static_cast<int>(row));
        for (long column = firstColumn; column < endColumn; ++column, p += 4) {
            std::memcpy(p, value, 4);
        }
    }
}

std::vector<std::uint8_t> Bitmap::greyOnWhite() const {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    std::uint8_t* out = grey.data();
    for (int row = 0; row < height_; ++row) {
        const std::uint8_t* in = pixel(0, row);
        for (int x = 0; x < width_; ++x, in += 4) {
            // Premultiplied: over white, each channel gains what alpha leaves.
            const unsigned paper = 255u - in[3];
            // The cap matters only where a channel exceeds its alpha. A cleared pixel has paper
            // 255 and comes out white.
            const unsigned r = std::min(255u, in[0] + paper);
            const unsigned g = std::min(255u, in[1] + paper);
            const unsigned b = std::min(255u, in[2] + paper);
            *out++ = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        }
    }
    return grey;
}

Bitmap Bitmap::snapshot() const {
    Bitmap copy(width_, height_);
    std::memcpy(copy.data(), data(), bytes().size());
    return copy;
}

Bitmap Bitmap::crop(const Rect& frame) const {
    const double x = frame.minX();
    const double y = frame.minY();
    // Fractional frames are refused rather than rounded, so the casts below are exact.
    if (frame.isEmpty() || x < 0 || y < 0 || frame.maxX() > width_ || frame.maxY() > height_ || x != std::floor(x) ||
        y != std::floor(y) || frame.width != std::floor(frame.width) || frame.height != std::floor(frame.height)) {
        throw NubraVisionError::renderingFailed;
    }
    Bitmap out(static_cast<std::int64_t>(frame.width), static_cast<std::int64_t>(frame.height));
    for (int row = 0; row < out.height(); ++row) {
        // Copied row by row because the rows of the two bitmaps can differ in length.
        std::memcpy(out.pixel(0, row), pixel(static_cast<int>(x), static_cast<int>(y) + row), out.bytesPerRow());
    }
    return out;
}
