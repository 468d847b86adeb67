#pragma once
// The subsystem's one raster: 8-bit RGBA, premultiplied alpha, sRGB, the top
// row first in memory. Drawing coordinates have their origin at the
// bottom-left corner, y upward, one unit per pixel: drawing y = Y is the row
// height - Y counted from the top.
//
// Copies share one pixel buffer (what one holder draws, every holder sees);
// snapshot() makes an independent copy.
#include "Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An immutable image of the current pixels: one grey byte per pixel when
// every pixel has red = green = blue (alpha not looked at), else three bytes
// (red, green, blue) per pixel; rows top first, no padding.
struct SmallestImage {
    int width = 0;
    int height = 0;
    int components = 3; // 1 (grey) or 3 (RGB)
    std::vector<std::uint8_t> samples;
};

class Bitmap {
public:
    static constexpr std::int64_t pixelLimit = 120'000'000;

    // A cleared (all bytes 0) bitmap. Throws NubraVisionError: unreadable for
    // a side of 0 or less, tooLarge above pixelLimit pixels, renderingFailed
    // when the memory cannot be had.
    Bitmap(std::int64_t width, std::int64_t height);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::size_t bytesPerRow() const noexcept { return static_cast<std::size_t>(width_) * 4; }
    std::uint8_t* data() noexcept { return pixels_.get(); }
    const std::uint8_t* data() const noexcept { return pixels_.get(); }
    std::span<std::uint8_t> bytes() noexcept {
        return {pixels_.get(), bytesPerRow() * static_cast<std::size_t>(height_)};
    }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {pixels_.get(), bytesPerRow() * static_cast<std::size_t>(height_)};
    }

    // The pixel in column x and row r counted from the top (premultiplied).
    std::uint8_t* pixel(int x, int rowFromTop) noexcept {
        return pixels_.get() + static_cast<std::size_t>(rowFromTop) * bytesPerRow() + 4 * static_cast<std::size_t>(x);
    }
    const std::uint8_t* pixel(int x, int rowFromTop) const noexcept {
        return pixels_.get() + static_cast<std::size_t>(rowFromTop) * bytesPerRow() + 4 * static_cast<std::size_t>(x);
    }

    // Fills `rect` (drawing coordinates, bottom-left origin) with an opaque
    // colour, clipped to the bitmap. A pixel is filled when its centre lies
    // inside the rectangle.
    void fill(const Rect& rect, Rgba color);

    // The picture as it looks on white paper, as luminance (Rec. 601
    // weights): one byte per pixel, rows top first, no padding.
    [[nodiscard]] std::vector<std::uint8_t> greyOnWhite() const;

    // An independent copy of the current pixels.
    [[nodiscard]] Bitmap snapshot() const;

    // The pixels of `frame` (pixel units, origin top-left, y downward) as a
    // new bitmap; renderingFailed when the frame is empty or not inside.
    [[nodiscard]] Bitmap crop(const Rect& frame) const;

    // Grey when the picture has no colour, else RGB; defined with the PDF
    // page writer (BitmapSmallestImage.cpp).
    [[nodiscard]] SmallestImage makeSmallestImage() const;

    // True when the two share one pixel buffer.
    bool sharesPixelsWith(const Bitmap& other) const noexcept { return pixels_ == other.pixels_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<std::uint8_t[]> pixels_;
};
