#pragma once

#include "SpeechError.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace speech {

using Bytes = std::vector<std::byte>;

// A failure of the read or write call itself (not end of input).
class StreamFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads until `count` bytes have come or the input ends; fewer bytes only at end of input.
Bytes readUpTo(int fd, std::size_t count);

// Reads whatever is available, blocking until something is; empty at end of input.
Bytes readAvailable(int fd, std::size_t limit = 65536);

// Appends a line feed and writes the line to standard output in one write, unbuffered.
void writeLine(std::span<const std::byte> document);

// Writes the error's word to standard error, no line feed, and exits with status 1.
[[noreturn]] void fail(SpeechError error);

} // namespace speech
