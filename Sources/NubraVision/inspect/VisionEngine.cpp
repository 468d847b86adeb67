/*
 * Finds where part of a recognised line's text lies, by whole symbols.
 */
#include "VisionEngine.hpp"

std::optional<Rect> RecognizedText::boxFor(TextRange range) const {
    std::optional<Rect> symbolsBox;
    for (const RecognizedSymbol& symbol : symbols) {
        // Ends are exclusive: for range 3 to 5, a symbol beginning at 5 is skipped.
        if (symbol.range.end <= range.begin || symbol.range.begin >= range.end) {
            continue;
        }
        symbolsBox = symbolsBox ? united(*symbolsBox, symbol.box) : symbol.box;
    }
    return symbolsBox;
}
