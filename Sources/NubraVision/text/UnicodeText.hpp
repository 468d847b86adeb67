#pragma once
// Character properties, canonical composition and reading order (over ICU).
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

struct UnicodeText {
    static bool isLetter(char32_t c);
    // A combining mark (general category Mn, Mc or Me).
    static bool isMark(char32_t c);
    // White space in Unicode's sense (the White_Space property).
    static bool isWhitespace(char32_t c);
    // A strong right-to-left character (Hebrew, Arabic, ...).
    static bool isRightToLeft(char32_t c);
    // The character that a letter and a combining mark compose to (NFC);
    // none when Unicode has none.
    static std::optional<char32_t> composed(char32_t letter, char32_t mark);
    // For a line in visual order (left to right as it is drawn), the index
    // of the character that stands at each place of its logical order (the
    // inverse bidirectional algorithm); none when ICU cannot say.
    static std::optional<std::vector<std::size_t>> logicalOrder(std::u32string_view visual);
};
