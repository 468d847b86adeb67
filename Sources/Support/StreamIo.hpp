#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace support {

// Blocking I/O loops over a file descriptor. Every loop retries a call cut
// short by a signal (EINTR) and, on a descriptor someone else left
// non-blocking, waits with poll() instead of failing with EAGAIN. On failure
// errno says why.

// Writes every byte. False when the descriptor takes no more.
[[nodiscard]] bool writeAll(int fd, std::span<const std::byte> bytes);
[[nodiscard]] bool writeAll(int fd, std::string_view bytes);

// Reads until `into` is full or the input ends. The count read (less than
// into.size() only at the end of input), or -1 on a read error.
[[nodiscard]] std::ptrdiff_t readFull(int fd, std::span<std::byte> into);

// One read of at most into.size() bytes: the count (0 at the end of input),
// or -1 on a read error.
[[nodiscard]] std::ptrdiff_t readSome(int fd, std::span<std::byte> into);

// Appends everything up to the end of input to `out`. False on a read error,
// or when more than `limit` bytes would be held (then `out` holds the first
// bytes read and errno is EFBIG).
[[nodiscard]] bool readToEnd(int fd, std::string& out, std::size_t limit);

// Waits until the descriptor is readable (or has hung up or failed). False
// when `timeoutMs` (negative: no limit) passed first or poll() failed.
[[nodiscard]] bool waitReadable(int fd, int timeoutMs);

} // namespace support
