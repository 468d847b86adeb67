// The image of a bitmap that a PDF page embeds: grey when the picture has no
// colour (a quarter of the raw size), else RGB.
#include "Bitmap.hpp"

#include "NubraVisionError.hpp"

namespace {

// Every pixel has red = green = blue; exact, alpha not looked at.
bool isGray(const Bitmap& bitmap)
{
    if (bitmap.data() == nullptr) {
        return false;
    }
    for (int row = 0; row < bitmap.height(); ++row) {
        const std::uint8_t* p = bitmap.pixel(0, row);
        for (int x = 0; x < bitmap.width(); ++x, p += 4) {
            if (p[0] != p[1] || p[0] != p[2]) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

SmallestImage Bitmap::makeSmallestImage() const
{
    if (data() == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    const bool gray = isGray(*this);
    SmallestImage image;
    image.width = width_;
    image.height = height_;
    image.components = gray ? 1 : 3;
    image.samples.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
                         static_cast<std::size_t>(image.components));
    std::uint8_t* out = image.samples.data();
    const std::uint8_t* p = data();
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (gray) {
        for (std::size_t i = 0; i < count; ++i, p += 4) {
            *out++ = p[0];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i, p += 4) {
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
        }
    }
    return image;
}
