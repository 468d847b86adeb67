#include "StandardStreams.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace speech {

namespace {

[[noreturn]] void streamFailure(const char* what)
{
    throw StreamFailure(std::string(what) + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::byte* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            streamFailure("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

Bytes readUpTo(int fd, std::size_t count)
{
    Bytes bytes(count);
    std::size_t have = 0;
    while (have < count) {
        ssize_t n = ::read(fd, bytes.data() + have, count - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            streamFailure("read");
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

Bytes readAvailable(int fd, std::size_t limit)
{
    Bytes bytes(limit);
    for (;;) {
        ssize_t n = ::read(fd, bytes.data(), limit);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            streamFailure("read");
        }
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }
}

void writeLine(std::span<const std::byte> document)
{
    Bytes line(document.begin(), document.end());
    line.push_back(std::byte{'\n'});
    writeAll(STDOUT_FILENO, line.data(), line.size());
}

void fail(SpeechError error)
{
    std::string_view word = rawValue(error);
    try {
        writeAll(STDERR_FILENO, reinterpret_cast<const std::byte*>(word.data()), word.size());
    } catch (const StreamFailure&) {
        // Nothing more can be reported; the status still says it.
    }
    ::_exit(1);
}

} // namespace speech
