#pragma once

// Word times of a segment's text: where each word was said, from the model's own times, by
// forced alignment, or shared out between the words placed around it.

#include <optional>
#include <string>
#include <vector>

namespace speech {

struct WordSpan {
    double start = 0;
    double end = 0;
};

// The words of a text, split at white space.
[[nodiscard]] std::vector<std::string> splitWords(const std::string& text);

// Words without a time share the time between their neighbours (or `from`..`to` at the
// ends) by their length.
void fillGaps(std::vector<std::optional<WordSpan>>& spans, const std::vector<std::string>& words, double from,
              double to);

} // namespace speech
