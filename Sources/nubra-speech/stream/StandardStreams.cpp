/*
 * Wraps blocking descriptor input and output so that system errors become recognition failures,
 * and lets another thread interrupt a waiting read through an event descriptor.
 */
#include "stream/StandardStreams.hpp"

#include "SpeechError.hpp"
#include "Support/StreamIo.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace speech {

namespace {

[[noreturn]] void streamFailure(const char* what) {
    // Reads errno, so it must be called before anything else can change it.
    throw recognitionFailure(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

std::optional<ReadWake> ReadWake::make() {
    // Non-blocking, so that signalling never waits on a full counter.
    support::FileDescriptor fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return std::nullopt;
    return ReadWake(std::move(fd));
}

void ReadWake::signal() const noexcept {
    const std::uint64_t one = 1;
    // The counter only grows; a full counter is readable already.
    [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

Bytes readUpTo(int fd, std::size_t count) {
    Bytes bytes(count);
    std::ptrdiff_t have = support::readFull(fd, std::as_writable_bytes(std::span(bytes)));
    if (have < 0) streamFailure("read");
    bytes.resize(static_cast<std::size_t>(have));
    return bytes;
}

std::optional<Bytes> readAvailable(int fd, std::size_t limit, const ReadWake& wake) {
    pollfd ready[] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    for (;;) {
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            streamFailure("poll");
        }
        // The wake is tested first, so it wins over waiting input. Its counter is not read here
        // and stays readable, which makes later calls return at once too.
        if (ready[1].revents != 0) return std::nullopt;
        // Any event counts, including a hang-up, so that the read below can report the end of
        // input.
        if (ready[0].revents != 0) break;
    }
    Bytes bytes(limit);
    std::ptrdiff_t n = support::readSome(fd, std::as_writable_bytes(std::span(bytes)));
    if (n < 0) streamFailure("read");
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

void writeLine(ByteView document) {
    // Copied so that the text and its line feed go out together.
    Bytes line(document.begin(), document.end());
    line.push_back('\n');
    if (!support::writeAll(STDOUT_FILENO, std::as_bytes(std::span(line)))) streamFailure("write");
}

} // namespace speech
