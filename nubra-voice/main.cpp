// nubra-voice: one voice session between an assistant app and its service,
// driven by JSON command lines on standard input.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <span>
#include <string_view>

#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"
#include "bridge.hpp"
#include "failure.hpp"
#include "run.hpp"

namespace {

using voice::failure;

// The one word table. The words of the causes of a close are the "closed"
// report's reasons; the program's own failures are never written (nothing
// goes to standard error), they end it with status 1.
constexpr struct {
    failure cause;
    std::string_view word;
} words[] = {
    {failure::setup, "setup"},
    {failure::unreadable, "unreadable"},
    {failure::lineTooLong, "line_too_long"},
    {failure::input, "input"},
    {failure::output, "output"},
    {failure::offer, "offer"},
    {failure::answer, "answer"},
    {failure::connection, "connection"},
    {failure::channel, "channel"},
    {failure::tooMuchSound, "too_much_sound"},
    {failure::sound, "sound"},
};

std::string_view wordOf(failure cause) {
    for (const auto& w : words)
        if (w.cause == cause) return w.word;
    return {};
}

constexpr int failed = 1;

bool standardStreamsOpen() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) == -1) return false;
    return true;
}

} // namespace

int main() {
    // Whatever the program opens must not become one of the standard
    // streams: with one of them closed it does not start.
    if (!standardStreamsOpen()) return failed;
    // A reader that goes away is a failed write (EPIPE), not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // A write that fails wakes the read the input loop waits in, so that a
    // broken output ends the program whatever the input does.
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return failed;
    const support::FileDescriptor wakeRead(ends[0]);
    const support::FileDescriptor wakeWrite(ends[1]);

    auto readInput = [&](char* into, std::size_t size) -> std::ptrdiff_t {
        // Standard output is watched too: a pipe whose reader has gone
        // reports an error even before anything is written to it.
        pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        while (poll(watched, 3, -1) < 0) {
            if (errno != EINTR) return -1;
        }
        if (watched[1].revents != 0 || (watched[2].revents & (POLLERR | POLLHUP)) != 0) return -1;
        return support::readSome(STDIN_FILENO, std::as_writable_bytes(std::span(into, size)));
    };
    auto writeOutput = [&](std::string_view line) {
        if (support::writeAll(STDOUT_FILENO, line)) return true;
        (void)support::writeAll(wakeWrite.get(), std::string_view("!")); // the pipe has room for it
        return false;
    };

    const auto failure = voice::run(readInput, writeOutput, voice::bridge::make, wordOf);
    return failure ? failed : 0;
}
