/*
 * Wraps the descriptor reads and writes so that a failed call surfaces as StreamFailure, while end
 * of input is just a short or empty buffer. `fail` is the exception: it swallows a failed write
 * and ends the process.
 */
#include "StandardStreams.hpp"

#include "Support/StreamIo.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace speech {

namespace {

// Call it straight after the failed call, since the message is taken from errno.
[[noreturn]] void streamFailure(const char* what) {
    throw StreamFailure(std::string(what) + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::byte* data, std::size_t size) {
    if (!support::writeAll(fd, std::span(data, size))) streamFailure("write");
}

} // namespace

Bytes readUpTo(int fd, std::size_t count) {
    Bytes bytes(count);
    std::ptrdiff_t have = support::readFull(fd, bytes);
    if (have < 0) streamFailure("read");
    // The sign check comes first, because a negative count cast to size_t would be huge.
    bytes.resize(static_cast<std::size_t>(have));
    return bytes;
}

Bytes readAvailable(int fd, std::size_t limit) {
    Bytes bytes(limit);
    std::ptrdiff_t n = support::readSome(fd, bytes);
    if (n < 0) streamFailure("read");
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

void writeLine(std::span<const std::byte> document) {
    Bytes line(document.begin(), document.end());
    line.push_back(std::byte{'\n'});
    writeAll(STDOUT_FILENO, line.data(), line.size());
}

// Leaves through _exit, so no destructors or exit handlers run.
void fail(SpeechError error) {
    std::string_view word = rawValue(error);
    try {
        writeAll(STDERR_FILENO, reinterpret_cast<const std::byte*>(word.data()), word.size());
    } catch (const StreamFailure&) {
        // Nothing more can be reported; the status still says it.
    }
    ::_exit(1);
}

} // namespace speech
