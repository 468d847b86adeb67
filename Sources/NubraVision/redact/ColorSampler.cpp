/*
 * Estimates paper and ink colours by reading pixels and taking medians. A rectangle is first
 * turned into an inclusive frame of whole pixels with rows counted from the top, and the sampling
 * loops then walk that frame. The background colour comes first, because both ink methods measure
 * each pixel by its distance from the colour they are given.
 */
#include "ColorSampler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr double ringDistance = 2;
constexpr std::int64_t spanDivisor = 200;
constexpr double inkShare = 0.05;
// This is 60 squared, so it can be compared with squared distances without taking a root.
constexpr std::int64_t inkThreshold = 3600;
constexpr PixelColor white{255, 255, 255};
constexpr PixelColor black{0, 0, 0};

// Limits the samples along one side of a frame. A span of 1000 gives step 5 and 201 positions;
// below 400 the step is 1. The result is never 0, which the sampling loops need in order to
// advance.
std::int64_t stepFor(std::int64_t span) {
    return span < spanDivisor ? 1 : span / spanDivisor;
}

} // namespace

std::optional<PixelColor> ColorSampler::read(std::int64_t x, std::int64_t rowFromTop) const {
    if (bitmap_.data() == nullptr || x < 0 || rowFromTop < 0 || x >= bitmap_.width() ||
        rowFromTop >= bitmap_.height()) {
        return std::nullopt;
    }
    const std::uint8_t* p = bitmap_.pixel(static_cast<int>(x), static_cast<int>(rowFromTop));
    return PixelColor{p[0], p[1], p[2]};
}

// Flips the vertical axis and rounds outwards to whole pixels. On a bitmap 100 high, a rectangle
// from y 10 to y 20 covers rows 80 to 89: the top is 100 - 20, the bottom is 100 - 10 - 1 because
// the last row is inclusive.
ColorSampler::PixelFrame ColorSampler::pixelFrame(const Rect& of) const {
    const double height = bitmap_.height();
    const auto clipped = intersection(of, Rect{0, 0, double(bitmap_.width()), height});
    if (!clipped) {
        return PixelFrame{0, 0, 0, 0};
    }
    const auto left = static_cast<std::int64_t>(std::trunc(clipped->minX()));
    const auto right = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(clipped->maxX())) - 1);
    const auto top = static_cast<std::int64_t>(std::trunc(height - clipped->maxY()));
    const auto bottom = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(height - clipped->minY())) - 1);
    return PixelFrame{left, right, top, bottom};
}

// Each channel is ranked on its own, so the result may be a colour that none of the samples has.
// With four samples the index is 2, the third smallest value.
std::optional<PixelColor> ColorSampler::median(std::vector<PixelColor> of) {
    if (of.empty()) {
        return std::nullopt;
    }
    const std::size_t middle = of.size() / 2;
    auto channel = [&](std::int64_t PixelColor::*member) {
        std::vector<std::int64_t> values;
        values.reserve(of.size());
        for (const PixelColor& color : of) {
            values.push_back(color.*member);
        }
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
        return values[middle];
    };
    return PixelColor{channel(&PixelColor::red), channel(&PixelColor::green), channel(&PixelColor::blue)};
}

// Reads only the outline of the grown frame, not its inside, so the text in the box stays out of
// the samples. The median ignores stray marks on the ring as long as they are a minority.
PixelColor ColorSampler::backgroundColor(const Rect& around) const {
    std::vector<PixelColor> samples;
    const auto grown = insetBy(around, -ringDistance, -ringDistance);
    // A rectangle too inverted to grow has no point in common with anything.
    const PixelFrame frame = grown ? pixelFrame(*grown) : PixelFrame{0, 0, 0, 0};
    auto append = [&](std::int64_t x, std::int64_t r) {
        if (const auto color = read(x, r)) {
            samples.push_back(*color);
        }
    };
    const std::int64_t columnStep = stepFor(frame.right - frame.left);
    for (std::int64_t x = frame.left; x <= frame.right; x += columnStep) {
        append(x, frame.top);
        append(x, frame.bottom);
    }
    const std::int64_t rowStep = stepFor(frame.bottom - frame.top);
    for (std::int64_t r = frame.top; r <= frame.bottom; r += rowStep) {
        append(frame.left, r);
        append(frame.right, r);
    }
    return median(std::move(samples)).value_or(white);
}

PixelColor ColorSampler::inkColor(const Rect& in, const PixelColor& against) const {
    const PixelFrame frame = pixelFrame(in);
    const std::int64_t columnStep = stepFor(frame.right - frame.left);
    const std::int64_t rowStep = stepFor(frame.bottom - frame.top);
    std::vector<PixelColor> samples;
    for (std::int64_t r = frame.top; r <= frame.bottom; r += rowStep) {
        for (std::int64_t x = frame.left; x <= frame.right; x += columnStep) {
            if (const auto color = read(x, r)) {
                samples.push_back(*color);
            }
        }
    }
    // The first k samples of a stable sort by distance, largest first: all
    // samples above the k-th largest distance, then those at that distance,
    // each group in reading order.
    const auto k = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(samples.size()) * inkShare));
    // With 400 samples k is 20; with 10 the share truncates to 0 and is raised to 1. When there
    // are no more than k samples, all of them are used.
    if (samples.size() > k) {
        std::vector<std::int64_t> distances;
        distances.reserve(samples.size());
        for (const PixelColor& sample : samples) {
            distances.push_back(squaredDistance(sample, against));
        }
        std::vector<std::int64_t> ranked = distances;
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k - 1), ranked.end(),
                         std::greater<>());
        const std::int64_t threshold = ranked[k - 1];
        std::vector<PixelColor> chosen;
        chosen.reserve(k);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // At most k - 1 samples can lie strictly above the k-th largest distance, so this pass
            // cannot overfill; the next one tops up with ties.
            if (distances[i] > threshold) {
                chosen.push_back(samples[i]);
            }
        }
        for (std::size_t i = 0; i < samples.size() && chosen.size() < k; ++i) {
            if (distances[i] == threshold) {
                chosen.push_back(samples[i]);
            }
        }
        samples = std::move(chosen);
    }
    return median(std::move(samples)).value_or(black);
}

Rect ColorSampler::inkExtent(const Rect& in, const PixelColor& against) const {
    const PixelFrame frame = pixelFrame(in);
    std::optional<std::int64_t> first;
    std::int64_t last = 0;
    // Every column is visited, without a step, so that a thin stroke at either end is not missed.
    // One ink pixel is enough to settle a column.
    for (std::int64_t x = frame.left; x <= frame.right; ++x) {
        for (std::int64_t r = frame.top; r <= frame.bottom; ++r) {
            const auto color = read(x, r);
            if (color && squaredDistance(*color, against) > inkThreshold) {
                if (!first) {
                    first = x;
                }
                last = x;
                break;
            }
        }
    }
    if (!first) {
        return in;
    }
    // Both columns are inclusive: first 12 and last 30 give a width of 19.
    return Rect{double(*first), in.minY(), double(last - *first + 1), std::abs(in.height)};
}
