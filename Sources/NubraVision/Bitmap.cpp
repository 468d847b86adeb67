#include "Bitmap.hpp"

#include "NubraVisionError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

Bitmap::Bitmap(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0) {
        throw NubraVisionError::unreadable;
    }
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

void Bitmap::fill(const Rect& rect, Rgba color)
{
    // Columns whose centre c + 0.5 lies in [minX, maxX).
    const double minX = rect.minX();
    const double maxX = rect.maxX();
    // Drawing y of row r (from top) has its centre at height - r - 0.5.
    const double top = height_ - rect.maxY();
    const double bottom = height_ - rect.minY();
    const auto firstColumn = static_cast<long>(std::max(0.0, std::ceil(minX - 0.5)));
    const auto endColumn = static_cast<long>(std::min<double>(width_, std::ceil(maxX - 0.5)));
    const auto firstRow = static_cast<long>(std::max(0.0, std::ceil(top - 0.5)));
    const auto endRow = static_cast<long>(std::min<double>(height_, std::ceil(bottom - 0.5)));
    if (!(firstColumn < endColumn) || !(firstRow < endRow)) {
        return;
    }
    const std::uint8_t value[4] = {color.red, color.green, color.blue, 255};
    for (long row = firstRow; row < endRow; ++row) {
        std::uint8_t* p = pixel(static_cast<int>(firstColumn), static_cast<int>(row));
        for (long column = firstColumn; column < endColumn; ++column, p += 4) {
            std::memcpy(p, value, 4);
        }
    }
}

Bitmap Bitmap::snapshot() const
{
    Bitmap copy(width_, height_);
    std::memcpy(copy.data(), data(), bytes().size());
    return copy;
}

Bitmap Bitmap::crop(const Rect& frame) const
{
    const double x = frame.minX();
    const double y = frame.minY();
    if (frame.isEmpty() || x < 0 || y < 0 || frame.maxX() > width_ || frame.maxY() > height_ || x != std::floor(x) ||
        y != std::floor(y) || frame.width != std::floor(frame.width) || frame.height != std::floor(frame.height)) {
        throw NubraVisionError::renderingFailed;
    }
    Bitmap out(static_cast<std::int64_t>(frame.width), static_cast<std::int64_t>(frame.height));
    for (int row = 0; row < out.height(); ++row) {
        std::memcpy(out.pixel(0, row), pixel(static_cast<int>(x), static_cast<int>(y) + row), out.bytesPerRow());
    }
    return out;
}
