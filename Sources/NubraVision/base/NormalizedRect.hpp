#pragma once
// A box on one displayed page: fractions of the page's width and height,
// origin top-left, y downward, never clamped.
#include "Geometry.hpp"

class JsonValue;
class JsonWriter;

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    NormalizedRect() = default;
    NormalizedRect(double x_, double y_, double width_, double height_)
        : x(x_), y(y_), width(width_), height(height_) {}

    // `rect` is in a bottom-left-origin space (y upward) in which `bounds` is
    // the frame of the page.
    [[nodiscard]] static NormalizedRect fromBottomLeft(const Rect& rect, const Rect& bounds);

    [[nodiscard]] static NormalizedRect decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;

    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

// Places a page box on a canvas of `width` × `height` whose origin is at the
// bottom-left (pixels of a bitmap, points of a PDF page).
[[nodiscard]] Rect placeOnCanvas(const NormalizedRect& box, double width, double height);
