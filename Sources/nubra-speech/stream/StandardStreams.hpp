#pragma once

#include "Support/Bytes.hpp"
#include "Support/FileDescriptor.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace speech {

using support::Bytes;
using support::ByteView;

// Wakes a thread blocked in readAvailable, from any thread: an event descriptor.
class ReadWake {
public:
    // Nothing when the system gives no event descriptor.
    [[nodiscard]] static std::optional<ReadWake> make();

    // Every readAvailable waiting on this wake, and every later one, returns at once.
    void signal() const noexcept;

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

private:
    explicit ReadWake(support::FileDescriptor fd) : fd_(std::move(fd)) {}
    support::FileDescriptor fd_;
};

// Reads until `count` bytes have come or the input ends; fewer bytes only at end of input.
// Throws SpeechFailure(recognitionFailed) when the read itself fails.
[[nodiscard]] Bytes readUpTo(int fd, std::size_t count);

// Reads whatever is available, blocking until something is; empty at end of input; nothing
// once `wake` has been signalled. Throws SpeechFailure(recognitionFailed) when the read fails.
[[nodiscard]] std::optional<Bytes> readAvailable(int fd, std::size_t limit, const ReadWake& wake);

// Appends a line feed and writes the line to standard output in one write, unbuffered.
// Throws SpeechFailure(recognitionFailed) when standard output takes it no more (a reader
// gone, a full disk).
void writeLine(ByteView document);

} // namespace speech
