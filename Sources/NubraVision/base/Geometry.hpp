#pragma once
// Plain rectangle and size in doubles. The meaning of the axes is the
// caller's (pixel frames top-left, PDF and drawing space bottom-left).
#include <algorithm>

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
