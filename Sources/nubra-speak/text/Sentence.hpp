#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace speak {

// One input line: what to say, in which language, how fast, and whether an
// end mark follows its audio.
struct Sentence {
    std::string text;
    std::string language;
    std::optional<float> rate;
    std::optional<bool> marksEnd;

    // Nothing when the line is not a JSON object with a string `text` and
    // `language`, a number `rate` and a boolean `marksEnd` (the last two may
    // be absent or null). Unknown keys are ignored.
    [[nodiscard]] static std::optional<Sentence> decode(std::string_view line);
};

} // namespace speak
