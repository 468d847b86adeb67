// nubra-speak: speaks JSON sentences read line by line from standard input
// and writes their audio to standard output as length-prefixed Opus packets,
// each sentence optionally followed by an end mark.

#include "SpeakError.hpp"
#include "Speaker.hpp"
#include "voices/Synthesizer.hpp"

#include "Support/StreamIo.hpp"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using speak::SpeakError;

std::string_view word(SpeakError error) {
    switch (error) {
    case SpeakError::noEncoder:
        return "no_encoder";
    case SpeakError::badInput:
        return "bad_input";
    case SpeakError::outputFailed:
        return "output_failed";
    }
    return "bad_input";
}

constexpr int failureStatus = 1;

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A private duplicate of a standard descriptor, which itself then points at
// /dev/null; the descriptor itself when it cannot be duplicated.
int setAside(int standard) {
    const int own = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        return standard;
    }
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, standard); // if it fails, library notes reach the stream: no worse
        ::close(nothing);
    }
    return own;
}

// Standard output carries packet records and nothing else, standard error
// the failure word and nothing else; the speech engines print notes of their
// own ("Full dictionary is not installed for ...") on either. So both go to
// descriptors of their own, and descriptors 1 and 2 are pointed at /dev/null.
// Sanitizer reports, in builds that have them, still reach standard error.
struct Streams {
    int output;
    int error;
};

Streams takeStreams() {
    const Streams streams{setAside(STDOUT_FILENO), setAside(STDERR_FILENO)};
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(streams.error)));
#endif
    return streams;
}

int failWith(int errorStream, SpeakError error) {
    [[maybe_unused]] const bool said = support::writeAll(errorStream, word(error)); // nowhere else to say it
    return failureStatus;
}

} // namespace

int main() {
    // The standard streams are checked and set aside before anything can
    // open a file in their place.
    if (!isOpen(STDERR_FILENO)) {
        return failureStatus; // there is nowhere to write the word
    }
    if (!isOpen(STDOUT_FILENO)) {
        return failWith(STDERR_FILENO, SpeakError::outputFailed);
    }
    if (!isOpen(STDIN_FILENO)) {
        return failWith(STDERR_FILENO, SpeakError::badInput);
    }
    // A reader that goes away is a failed write (EPIPE), not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const Streams streams = takeStreams();

    const std::optional<SpeakError> failure = speak::speakAll(
        std::make_unique<speak::Synthesizer>(speak::NeuralVoices::installed()), STDIN_FILENO, streams.output);
    if (failure) {
        return failWith(streams.error, *failure);
    }
    return 0;
}
