// The program's main loop: command lines in, report lines out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "failure.hpp"
#include "message.hpp"

namespace voice {

// The largest input line, counted with its line feed.
inline constexpr std::size_t maxLine = 4 * 1024 * 1024;

// Reads up to the given count of bytes; 0 at the end, negative on error.
using byteSource = std::function<std::ptrdiff_t(char*, std::size_t)>;
// Writes one whole report line; false when the output is broken, after
// which the loop stops (the writer also makes a waiting read return).
using lineSink = std::function<bool(std::string_view)>;
using emitter = std::function<void(const message&)>;

// Splits the input into lines: a line ends at a line feed, a carriage
// return just before it is removed, a last line without a line feed is
// still a line.
class lineReader {
public:
    enum class status { line, end, tooLong, failed };

    explicit lineReader(byteSource source);
    [[nodiscard]] status next(std::string& line);

private:
    byteSource source;
    std::string buffer;
    std::size_t start = 0;   // first byte of the pending line
    std::size_t scanned = 0; // bytes of the pending line known to hold no line feed
    bool ended = false;
};

// What the loop drives; the real one is the peer bridge.
class session {
public:
    virtual ~session() = default;
    virtual void handle(const message& command) = 0;
    // Closes once, for the cause given (nothing: no reason).
    virtual void close(std::optional<failure> reason) = 0;
};

// Makes the session, which reports through the emitter and names the
// causes of its close by the words.
using sessionMaker = std::function<std::variant<std::unique_ptr<session>, failure>(emitter, wordOf)>;

// Creates the session, feeds it every input line and closes it at the end;
// stops early, with failure::output, once a report cannot be written.
[[nodiscard]] std::optional<failure> run(byteSource in, lineSink out, const sessionMaker& make, wordOf words);

} // namespace voice
