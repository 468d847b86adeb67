#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace speak {

// One clause of a text: its words with the marks that end it, and the mark
// it ends with as one ASCII character ('.', ',', '?', '!', ';', ':'), or 0
// when it was cut at the length bound or ends the text without a mark.
struct Clause {
    std::string_view text;
    char mark = 0;

    bool operator==(const Clause&) const = default;
};

// Cuts a text into clauses as it is read, so that each is spoken on its own
// and nothing is held for the text as a whole. A clause ends after a run of
// marks ". , ; : ! ?" (and closing quotes or brackets) followed by white
// space or the end, or after a full-width mark ("。", "、", "？", "…" ...).
// Where no mark comes within `longest` bytes, the clause ends at the last
// white space before that, else at the bound (never inside a character).
// Clauses with nothing but marks, symbols and white space are skipped.
class Clauses {
public:
    static constexpr std::size_t longest = 80;

    explicit Clauses(std::string_view text) : text_(text) {}

    [[nodiscard]] std::optional<Clause> next();

private:
    std::optional<Clause> cut();

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace speak
