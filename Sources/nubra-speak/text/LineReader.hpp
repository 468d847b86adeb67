#pragma once

#include <optional>
#include <string>

namespace speak {

// Reads lines from a file descriptor, blocking or not. A line is handed over
// without its line feed (nor a carriage return before it); the last line may
// lack the line feed.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Status { line, end, failed };
    // `line` with the text in `text`; `end` at the end of input; `failed`
    // when reading reports an error.
    [[nodiscard]] Status next(std::string& text);

private:
    int fd_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace speak
