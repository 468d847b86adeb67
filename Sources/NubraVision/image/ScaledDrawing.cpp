/*
 * Resamples one four-channel bitmap into another and blends the result over what is there.
 * drawReduced works out the area weights of columns and rows once, then sums the weighted source
 * pixels for each target pixel. drawEnlarged maps each target pixel centre back into the source
 * and mixes its four neighbours. Both keep the scaled value in doubles and hand it to
 * compositeOver, so rounding happens once, at the final write.
 */
#include "ScaledDrawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

struct Weight {
    int index;
    double share;
};

// For each of `targetCount` cells, the source cells it covers and how much
// of each (the shares of one cell add up to 1).
std::vector<std::vector<Weight>> areaWeights(int sourceCount, int targetCount) {
    std::vector<std::vector<Weight>> weights(static_cast<std::size_t>(targetCount));
    // Source cells per target cell. With 3 source and 2 target cells it is 1.5: target cell 0
    // takes all of source cell 0 (share 2/3) and half of cell 1 (share 1/3), and target cell 1
    // takes the other half and all of cell 2.
    const double ratio = double(sourceCount) / targetCount;
    for (int t = 0; t < targetCount; ++t) {
        const double begin = t * ratio;
        const double end = (t + 1) * ratio;
        for (int s = static_cast<int>(std::floor(begin)); s < sourceCount && s < end; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 0) {
                weights[static_cast<std::size_t>(t)].push_back({s, covered / ratio});
            }
        }
    }
    return weights;
}

// Blends in place. The value is premultiplied, so it is added unscaled and only the old pixel is
// weakened: 100 at alpha 127.5 over 200 gives 100 + 200 * 0.5 = 200. The 0.5 turns the truncating
// cast into rounding, and the clamp keeps the sum within a byte.
void compositeOver(std::uint8_t* pixel, const std::array<double, 4>& value) {
    const double keep = 1 - value[3] / 255;
    for (int c = 0; c < 4; ++c) {
        const double mixed = value[static_cast<std::size_t>(c)] + pixel[c] * keep + 0.5;
        pixel[c] = static_cast<std::uint8_t>(std::clamp(mixed, 0.0, 255.0));
    }
}

} // namespace

void drawReduced(const Bitmap& source, Bitmap& target) {
    if (source.data() == nullptr || target.data() == nullptr) {
        return;
    }
    const auto columns = areaWeights(source.width(), target.width());
    const auto rows = areaWeights(source.height(), target.height());
    for (int ty = 0; ty < target.height(); ++ty) {
        for (int tx = 0; tx < target.width(); ++tx) {
            std::array<double, 4> sum{};
            for (const Weight& row : rows[static_cast<std::size_t>(ty)]) {
                for (const Weight& column : columns[static_cast<std::size_t>(tx)]) {
                    const std::uint8_t* p = source.pixel(column.index, row.index);
                    // The area covered is a rectangle, so its share is the product of the two axis
                    // shares. These products add up to 1 over the cell, which keeps a flat colour
                    // unchanged.
                    const double share = row.share * column.share;
                    for (std::size_t c = 0; c < 4; ++c) {
                        sum[c] += p[c] * share;
                    }
                }
            }
            compositeOver(target.pixel(tx, ty), sum);
        }
    }
}

void drawEnlarged(const Bitmap& source, Bitmap& target, const Rect& area) {
    if (source.data() == nullptr || target.data() == nullptr || area.isEmpty()) {
        return;
    }
    const double areaLeft = area.minX();
    // Drawing coordinates count upwards from the bottom, rows downwards from the top: in a target
    // 100 high, an area from y 10 to 40 covers rows 60 to 89.
    const double areaTop = target.height() - area.maxY(); // rows from the top
    const double scaleX = source.width() / area.width;
    const double scaleY = source.height() / area.height;
    // Clipping limits only the pixels visited. Positions are still measured from the unclipped
    // areaLeft and areaTop, so a picture partly outside the target is cut off, not shifted or
    // squeezed.
    const int firstColumn = std::max(0, static_cast<int>(areaLeft));
    const int endColumn = std::min(target.width(), static_cast<int>(area.maxX()));
    const int firstRow = std::max(0, static_cast<int>(areaTop));
    const int endRow = std::min(target.height(), static_cast<int>(target.height() - area.minY()));
    if (firstColumn >= endColumn || firstRow >= endRow) {
        return;
    }
    // Where a target pixel's centre falls between source pixel centres,
    // clamped at the edges: the two neighbours and the share of the second.
    struct Sample {
        int low;
        int high;
        double fraction;
    };
    auto locate = [](double position, int count) {
        position = std::clamp(position, 0.0, double(count - 1));
        const int low = std::min(static_cast<int>(position), count - 1);
        const int high = std::min(low + 1, count - 1);
        return Sample{low, high, high == low ? 0.0 : position - low};
    };
    std::vector<Sample> columns;
    columns.reserve(static_cast<std::size_t>(endColumn - firstColumn));
    for (int column = firstColumn; column < endColumn; ++column) {
        // The halves convert between pixel indexes and pixel centres. For 2 source columns drawn
        // over 4, column 0 lands at -0.25 and is clamped to 0, column 1 lands at 0.25 and mixes
        // 3/4 of the first with 1/4 of the second, and column 3 lands at 1.25 and is clamped to 1.
        columns.push_back(locate((column - areaLeft + 0.5) * scaleX - 0.5, source.width()));
    }
    for (int row = firstRow; row < endRow; ++row) {
        const Sample y = locate((row - areaTop + 0.5) * scaleY - 0.5, source.height());
        std::uint8_t* out = target.pixel(firstColumn, row);
        for (const Sample& x : columns) {
            const std::uint8_t* a = source.pixel(x.low, y.low);
            const std::uint8_t* b = source.pixel(x.high, y.low);
            const std::uint8_t* c = source.pixel(x.low, y.high);
            const std::uint8_t* d = source.pixel(x.high, y.high);
            std::array<double, 4> value{};
            for (std::size_t k = 0; k < 4; ++k) {
                const double top = a[k] + (b[k] - a[k]) * x.fraction;
                const double bottom = c[k] + (d[k] - c[k]) * x.fraction;
                value[k] = top + (bottom - top) * y.fraction;
            }
            compositeOver(out, value);
            out += 4;
        }
    }
}
