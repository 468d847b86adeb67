#pragma once
// Small synthetic bitmaps for the painting tests.
#include "Bitmap.hpp"
#include "PixelColor.hpp"

#include <cstdint>

inline Bitmap filledBitmap(int width, int height, PixelColor color) {
    Bitmap bitmap(width, height);
    bitmap.fill(Rect{0, 0, double(width), double(height)},
                Rgba{std::uint8_t(color.red), std::uint8_t(color.green), std::uint8_t(color.blue), 255});
    return bitmap;
}

// Sets the pixel in column x, row r counted from the top.
inline void setPixel(Bitmap& bitmap, int x, int rowFromTop, PixelColor color) {
    std::uint8_t* p = bitmap.pixel(x, rowFromTop);
    p[0] = std::uint8_t(color.red);
    p[1] = std::uint8_t(color.green);
    p[2] = std::uint8_t(color.blue);
    p[3] = 255;
}

inline PixelColor pixelAt(const Bitmap& bitmap, int x, int rowFromTop) {
    const std::uint8_t* p = bitmap.pixel(x, rowFromTop);
    return PixelColor{p[0], p[1], p[2]};
}

// Paints columns [x0, x1] and rows [r0, r1] (from the top), inclusive.
inline void paintBlock(Bitmap& bitmap, int x0, int x1, int r0, int r1, PixelColor color) {
    for (int r = r0; r <= r1; ++r) {
        for (int x = x0; x <= x1; ++x) {
            setPixel(bitmap, x, r, color);
        }
    }
}

inline constexpr PixelColor white{255, 255, 255};
inline constexpr PixelColor black{0, 0, 0};
