#pragma once
// Plain rectangle and size in doubles, and the arithmetic on them. The
// meaning of the axes is the caller's (pixel frames top-left, PDF and drawing
// space bottom-left). Boxes as fractions of a page are NormalizedRect.
#include <algorithm>
#include <cmath>
#include <optional>

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The arithmetic of the painting side, as a graphics library defines it:
// rectangles are standardised first, an inset may be negative (grows), an
// intersection of rectangles without a common point is none, and the
// integral rectangle rounds outwards to whole units.
inline Rect standardized(const Rect& r) {
    return Rect{r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)};
}

// Moves every side inwards by dx and dy (outwards when negative); none when
// the result would have a negative width or height.
inline std::optional<Rect> insetBy(const Rect& r, double dx, double dy) {
    const Rect s = standardized(r);
    const Rect out{s.x + dx, s.y + dy, s.width - 2 * dx, s.height - 2 * dy};
    if (!(out.width >= 0) || !(out.height >= 0)) {
        return std::nullopt;
    }
    return out;
}

// The common part of two rectangles; an edge shared without overlap gives a
// rectangle of zero width or height, no common point at all gives none.
inline std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const double x0 = std::fmax(a.minX(), b.minX());
    const double x1 = std::fmin(a.maxX(), b.maxX());
    const double y0 = std::fmax(a.minY(), b.minY());
    const double y1 = std::fmin(a.maxY(), b.maxY());
    if (!(x0 <= x1) || !(y0 <= y1)) {
        return std::nullopt;
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The smallest rectangle that holds both.
inline Rect united(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX());
    const double y0 = std::min(a.minY(), b.minY());
    return Rect{x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

// The smallest rectangle with whole-number edges that holds `r`.
inline Rect integral(const Rect& r) {
    const double x0 = std::floor(r.minX());
    const double y0 = std::floor(r.minY());
    return Rect{x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}
