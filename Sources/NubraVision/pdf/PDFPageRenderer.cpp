/*
 * Turns a page's size in points into a pixel size within two limits, resolution and longest side,
 * then draws the page into a new bitmap of that size.
 */
#include "PDFPageRenderer.hpp"

#include "NubraVisionError.hpp"

#include <algorithm>
#include <cmath>

Bitmap PDFPageRenderer::render() const {
    const Size display = page_.displaySize();
    const double width = display.width;
    const double height = display.height;
    // Written as negated comparisons so that NaN is rejected as well as zero and negative sizes.
    if (!(width > 0) || !(height > 0)) {
        throw NubraVisionError::unreadable;
    }
    // The side limit takes over above 2160 points: a 4320-point side gets 6000 / 4320, about 1.39
    // pixels per point.
    const double scale = std::min(maximumSide / std::max(width, height), maximumScale);
    const auto pixelWidth = std::max<std::int64_t>(1, static_cast<std::int64_t>(width * scale));
    const auto pixelHeight = std::max<std::int64_t>(1, static_cast<std::int64_t>(height * scale));
    Bitmap bitmap(pixelWidth, pixelHeight);
    // The page is drawn over opaque white, scaled to fill the bitmap.
    page_.render(bitmap, static_cast<double>(pixelWidth) / width, static_cast<double>(pixelHeight) / height);
    return bitmap;
}
