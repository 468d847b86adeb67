/*
 * Wraps read, write and poll in loops that hide partial transfers and interruptions. The two
 * writeAll forms share one loop, while readFull and readToEnd are built on readSome, so retrying a
 * read is decided in one place.
 */
#include "StreamIo.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace support {

namespace {

// After EAGAIN on a descriptor left non-blocking: wait until it is ready.
// False when poll() itself failed (other than being interrupted).
bool waitFor(int fd, short events) {
    pollfd ready{fd, events, 0};
    // An interrupted poll counts as ready: the caller just tries its read or write again and
    // returns here if it would still block.
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

bool retryable(int error) {
    return error == EINTR;
}
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (retryable(errno)) continue;
            if (wouldBlock(errno) && waitFor(fd, POLLOUT)) continue;
            return false;
        }
        // write may take only part of the bytes; the rest goes in the next round.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    return writeAll(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::ptrdiff_t readSome(int fd, std::span<std::byte> into) {
    for (;;) {
        const ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) return got;
        if (retryable(errno)) continue;
        if (wouldBlock(errno) && waitFor(fd, POLLIN)) continue;
        return -1;
    }
}

std::ptrdiff_t readFull(int fd, std::span<std::byte> into) {
    std::size_t have = 0;
    while (have < into.size()) {
        const std::ptrdiff_t got = readSome(fd, into.subspan(have));
        if (got < 0) return -1;
        // End of input: the shorter count tells the caller.
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(have);
}

bool readToEnd(int fd, std::string& out, std::size_t limit) {
    constexpr std::size_t chunk = 64 * 1024;
    for (;;) {
        const std::size_t start = out.size();
        // Grows out by a whole chunk so the read lands in place, then cuts it back to what
        // arrived. A failed read leaves the earlier contents as they were.
        out.resize(start + chunk);
        const std::ptrdiff_t got = readSome(fd, std::as_writable_bytes(std::span(out.data() + start, chunk)));
        if (got < 0) {
            out.resize(start);
            return false;
        }
        out.resize(start + static_cast<std::size_t>(got));
        if (got == 0) return true;
        // Bytes in out before the call count too. With a limit of 100, exactly 100 pass and a
        // 101st makes this fail.
        if (out.size() > limit) {
            out.resize(limit);
            errno = EFBIG;
            return false;
        }
    }
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        const int count = ::poll(&ready, 1, timeoutMs);
        if (count > 0) return true;
        if (count == 0) return false;
        if (!retryable(errno)) return false;
    }
}

} // namespace support
