#include "text/Clauses.hpp"

#include <algorithm>
#include <array>

namespace speak {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isMark(char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

bool isCloser(char c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}';
}

struct WideMark {
    std::string_view bytes;
    char mark;
};

// Marks of scripts that write no space after them, and the ellipsis and
// closing quotes that may stand between a mark and the space.
constexpr std::array<WideMark, 10> wideMarks{{
    {"\u3002", '.'}, // ideographic full stop
    {"\uFF0E", '.'}, // full-width full stop
    {"\u3001", ','}, // ideographic comma
    {"\uFF0C", ','}, // full-width comma
    {"\uFF1F", '?'}, // full-width question mark
    {"\uFF01", '!'}, // full-width exclamation mark
    {"\uFF1B", ';'}, // full-width semicolon
    {"\uFF1A", ':'}, // full-width colon
    {"\u2026", '.'}, // horizontal ellipsis
    {"\u0964", '.'}, // Devanagari danda
}};
constexpr std::array<std::string_view, 4> wideClosers{"\u201D", "\u2019", "\u00BB", "\u300D"};

std::optional<WideMark> wideMarkAt(std::string_view text) {
    for (const WideMark& mark : wideMarks) {
        if (text.starts_with(mark.bytes)) {
            return mark;
        }
    }
    return std::nullopt;
}

std::size_t closerAt(std::string_view text) {
    if (!text.empty() && isCloser(text.front())) {
        return 1;
    }
    for (const std::string_view closer : wideClosers) {
        if (text.starts_with(closer)) {
            return closer.size();
        }
    }
    return 0;
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Anything a synthesiser would say: a letter, a digit or any character
// beyond ASCII (a letter of another script, most likely).
bool hasWords(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

} // namespace

std::optional<Clause> Clauses::next() {
    while (std::optional<Clause> clause = cut()) {
        while (!clause->text.empty() && isSpace(clause->text.back())) {
            clause->text.remove_suffix(1);
        }
        if (hasWords(clause->text)) {
            return clause;
        }
    }
    return std::nullopt;
}

std::optional<Clause> Clauses::cut() {
    while (position_ < text_.size() && isSpace(text_[position_])) {
        ++position_;
    }
    if (position_ >= text_.size()) {
        return std::nullopt;
    }
    const std::string_view rest = text_.substr(position_);
    const std::size_t window = std::min(rest.size(), longest);
    for (std::size_t at = 0; at < window; ++at) {
        char mark = 0;
        std::size_t after = at;
        bool needsSpace = true;
        // A run of marks, ASCII or wide, counted from its first one.
        while (after < rest.size() && after - at < longest) {
            if (isMark(rest[after])) {
                mark = mark != 0 ? mark : rest[after];
                ++after;
            } else if (const auto wide = wideMarkAt(rest.substr(after))) {
                mark = mark != 0 ? mark : wide->mark;
                after += wide->bytes.size();
                needsSpace = false;
            } else {
                break;
            }
        }
        if (mark == 0) {
            continue;
        }
        for (std::size_t closer = closerAt(rest.substr(after)); closer > 0 && after - at < longest;
             closer = closerAt(rest.substr(after))) {
            after += closer;
        }
        if (!needsSpace || after >= rest.size() || isSpace(rest[after])) {
            position_ += after;
            return Clause{rest.substr(0, after), mark};
        }
        at = after - 1; // a mark inside a word ("3.14", "e.g"): go on after it
    }
    if (rest.size() <= longest) {
        position_ = text_.size();
        return Clause{rest, 0};
    }
    std::size_t end = longest;
    while (end > 0 && !isSpace(rest[end])) {
        --end;
    }
    if (end == 0) {
        end = longest;
        while (end > 0 && isContinuation(rest[end])) {
            --end;
        }
        if (end == 0) {
            end = longest; // not UTF-8 at all: cut anyway
        }
    }
    position_ += end;
    return Clause{rest.substr(0, end), 0};
}

} // namespace speak
