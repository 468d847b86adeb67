#pragma once
// Three channel values 0 to 255 as read from a Bitmap (the stored,
// premultiplied bytes).
#include <cstdint>

struct PixelColor {
    std::int64_t red = 0;
    std::int64_t green = 0;
    std::int64_t blue = 0;

    friend bool operator==(const PixelColor&, const PixelColor&) = default;
};

// Squared distance between two colours.
inline std::int64_t squaredDistance(const PixelColor& a, const PixelColor& b) {
    const std::int64_t r = a.red - b.red;
    const std::int64_t g = a.green - b.green;
    const std::int64_t bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
}
