/*
 * Finds words by walking UTF-8 text one grapheme cluster at a time and tracking whether a word is
 * open. A non-whitespace cluster opens a word, a whitespace cluster closes it, and the end of the
 * text closes the last one. ICU supplies the cluster boundaries; if it fails, the walk steps by
 * scalar instead. Ranges are byte offsets into the caller's text, so nothing is copied.
 */
#include "WordSplitter.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace {
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
struct BreakCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// A grapheme cluster counts as whitespace when its first scalar does.
bool isWhitespaceCluster(std::string_view text, std::size_t begin) {
    UChar32 c = 0;
    auto i = static_cast<int32_t>(begin);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    // U8_NEXT sets c negative for ill-formed bytes, which therefore count as part of a word.
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}
} // namespace

std::vector<TextRange> WordSplitter::wordRanges(std::string_view text) {
    std::vector<TextRange> words;
    if (text.empty()) {
        return words;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opening the text as UTF-8 makes the iterator report byte offsets, which are used directly as
    // positions in text.
    std::unique_ptr<UText, TextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakCloser> clusters(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) {
        ubrk_setUText(clusters.get(), utext.get(), &status);
    }
    if (U_FAILURE(status)) {
        // Without the cluster rules every scalar is its own cluster.
        clusters.reset();
    }
    std::size_t wordBegin = 0;
    bool inWord = false;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t next = text.size();
        if (clusters) {
            const int32_t boundary = ubrk_following(clusters.get(), static_cast<int32_t>(position));
            next = boundary == UBRK_DONE ? text.size() : static_cast<std::size_t>(boundary);
        } else {
            // U8_FWD_1 moves at least one byte even over ill-formed input, so the loop still ends.
            auto i = static_cast<int32_t>(position);
            U8_FWD_1(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()));
            next = static_cast<std::size_t>(i);
        }
        // Judged per cluster, so a combining mark attached to a space goes with that space and
        // starts no word.
        const bool whitespace = isWhitespaceCluster(text, position);
        if (!whitespace && !inWord) {
            wordBegin = position;
            inWord = true;
        } else if (whitespace && inWord) {
            words.push_back(TextRange{wordBegin, position});
            inWord = false;
        }
        position = next;
    }
    // Closes a word that runs to the end: "ab cd" gives [0, 2) in the loop and [3, 5) here.
    if (inWord) {
        words.push_back(TextRange{wordBegin, text.size()});
    }
    return words;
}

// Counts steps, not bytes: "aé" is three bytes but gives 2. An ill-formed sequence also counts as
// one step.
std::int64_t WordSplitter::scalarCount(std::string_view text) {
    std::int64_t count = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        U8_FWD_1(reinterpret_cast<const uint8_t*>(text.data()), i, length);
        ++count;
    }
    return count;
}
