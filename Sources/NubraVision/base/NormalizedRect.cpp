/*
 * Converts boxes between bottom-left-origin rectangles and top-left page fractions, and reads and
 * writes them as JSON objects.
 */
#include "NormalizedRect.hpp"

#include "JsonCoding.hpp"

NormalizedRect NormalizedRect::fromBottomLeft(const Rect& rect, const Rect& bounds) {
    // On a 100 by 200 page at the origin, a maxY of 190 gives y = 1 - 190/200 = 0.05. The sides of
    // `bounds` must not be zero.
    return NormalizedRect((rect.minX() - bounds.minX()) / bounds.width,
                          1 - (rect.maxY() - bounds.minY()) / bounds.height, rect.width / bounds.width,
                          rect.height / bounds.height);
}

Rect placeOnCanvas(const NormalizedRect& box, double width, double height) {
    return Rect{box.x * width, (1 - box.y - box.height) * height, box.width * width, box.height * height};
}

NormalizedRect NormalizedRect::decode(const JsonValue& value) {
    return NormalizedRect(value.member("x").number(), value.member("y").number(), value.member("width").number(),
                          value.member("height").number());
}

void NormalizedRect::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("x").number(x);
    writer.key("y").number(y);
    writer.key("width").number(width);
    writer.key("height").number(height);
    writer.endObject();
}
