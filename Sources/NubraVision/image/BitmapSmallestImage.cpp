// The image of a bitmap that a PDF page embeds: grey when the picture has no
// colour (a quarter of the raw size), else RGB.
#include "Bitmap.hpp"

#include "NubraVisionError.hpp"

#include <vector>

SmallestImage Bitmap::makeSmallestImage() const {
    if (data() == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    SmallestImage image;
    image.width = width_;
    image.height = height_;
    // One pass while every pixel has red = green = blue (exact, alpha not
    // looked at); at the first one with colour, the RGB image instead.
    image.components = 1;
    image.samples.resize(count);
    const std::uint8_t* p = data();
    std::size_t i = 0;
    for (; i < count; ++i, p += 4) {
        if (p[0] != p[1] || p[0] != p[2]) {
            break;
        }
        image.samples[i] = p[0];
    }
    if (i == count) {
        return image;
    }
    std::vector<std::uint8_t> colour(count * 3);
    for (std::size_t k = 0; k < i; ++k) {
        colour[3 * k] = colour[3 * k + 1] = colour[3 * k + 2] = image.samples[k];
    }
    for (std::uint8_t* out = colour.data() + 3 * i; i < count; ++i, p += 4) {
        *out++ = p[0];
        *out++ = p[1];
        *out++ = p[2];
    }
    image.components = 3;
    image.samples = std::move(colour);
    return image;
}
