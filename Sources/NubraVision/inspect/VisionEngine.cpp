#include "VisionEngine.hpp"

#include <algorithm>

std::optional<Rect> RecognizedText::boxFor(TextRange range) const
{
    std::optional<Rect> united;
    for (const RecognizedSymbol& symbol : symbols) {
        if (symbol.range.end <= range.begin || symbol.range.begin >= range.end) {
            continue;
        }
        if (!united) {
            united = symbol.box;
            continue;
        }
        const double minX = std::min(united->minX(), symbol.box.minX());
        const double minY = std::min(united->minY(), symbol.box.minY());
        const double maxX = std::max(united->maxX(), symbol.box.maxX());
        const double maxY = std::max(united->maxY(), symbol.box.maxY());
        united = Rect{minX, minY, maxX - minX, maxY - minY};
    }
    return united;
}
