/*
 * Splits text into words at white space and gives times to words that have none. `fillGaps`
 * changes the spans in place and needs `words` to have an entry for each span.
 */
#include "alignment/WordTimes.hpp"

#include <algorithm>
#include <cctype>

namespace speech {

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Handles each run of missing spans `i`..`j` as a whole. With "a" and "bcd" between 1.0 and 3.0 s,
// the four bytes give 1.0 to 1.5 and 1.5 to 3.0.
void fillGaps(std::vector<std::optional<WordSpan>>& spans, const std::vector<std::string>& words, double from,
              double to) {
    std::size_t i = 0;
    while (i < spans.size()) {
        if (spans[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < spans.size() && !spans[j]) ++j;
        // The span before a run has a value, since runs are taken whole and from the left.
        double left = i > 0 ? spans[i - 1]->end : from;
        double right = j < spans.size() ? spans[j]->start : to;
        // Neighbours that overlap leave no room, so the run gets zero-length spans at `left`.
        right = std::max(left, right);
        double letters = 0;
        for (std::size_t k = i; k < j; ++k) letters += static_cast<double>(words[k].size());
        double at = left;
        for (std::size_t k = i; k < j; ++k) {
            double share = letters > 0 ? (right - left) * static_cast<double>(words[k].size()) / letters : 0;
            // The cap keeps rounding from pushing a span past `right`.
            spans[k] = WordSpan{at, std::min(right, at + share)};
            at = spans[k]->end;
        }
        i = j;
    }
}

} // namespace speech
