#pragma once
// The one budget every decoded image is held to, whether it stands alone or
// sits inside a PDF: at most pixelLimit pixels, and at most byteLimit bytes
// in the decoder's own working form. It is checked from the image's header
// before any pixel is decoded; above it the image is tooLarge.
#include "Bitmap.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ImageBudget {

inline constexpr std::int64_t pixelLimit = Bitmap::pixelLimit;
// The bytes of the largest Bitmap: 4 bytes a pixel at the pixel limit.
inline constexpr std::int64_t byteLimit = Bitmap::pixelLimit * 4;

// True when an image of width x height pixels, whose decoder holds
// `bytesPerPixel` bytes for each pixel, fits the budget. Sides of 0 or less
// do not fit.
[[nodiscard]] constexpr bool allows(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) noexcept {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) {
        return false;
    }
    if (width > pixelLimit / height) {
        return false;
    }
    return width * height <= byteLimit / bytesPerPixel;
}

} // namespace ImageBudget

// The size an image's header declares, read from its first bytes.
struct ImageHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 0;
    bool progressive = false; // JPEG: the whole image's coefficients are kept while decoding
};

// A JPEG's frame header (SOF); none when the bytes end before it or are not
// a JPEG.
[[nodiscard]] std::optional<ImageHeader> jpegHeader(std::span<const std::uint8_t> bytes) noexcept;

// A JPEG 2000 image's size: the codestream's SIZ marker, bare or inside the
// JP2 file's boxes (its 'jp2c' box); none when it is not found.
[[nodiscard]] std::optional<ImageHeader> jpxHeader(std::span<const std::uint8_t> bytes) noexcept;
