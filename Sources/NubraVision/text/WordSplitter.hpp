#pragma once
// Cuts a text into words: the maximal runs of characters (extended grapheme
// clusters) that are not whitespace in the Unicode sense.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A range of UTF-8 bytes [begin, end) of a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct WordSplitter {
    // The words of a UTF-8 text as byte ranges, in text order.
    static std::vector<TextRange> wordRanges(std::string_view text);
    // Number of Unicode scalar values in UTF-8 text.
    static std::int64_t scalarCount(std::string_view text);
};
