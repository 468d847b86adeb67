// nubra-speech: transcribes the speech on standard input into JSON lines on standard
// output; every failure becomes one word on standard error and exit status 1.
#include "SpeechError.hpp"
#include "SpeechReader.hpp"
#include "Support/StreamIo.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int failureStatus = 1;

// The words are part of the program's interface.
std::string_view word(speech::SpeechError error) noexcept {
    switch (error) {
    case speech::SpeechError::unsupportedSystem:
        return "unsupported_system";
    case speech::SpeechError::unsupportedLanguage:
        return "unsupported_language";
    case speech::SpeechError::invalidInput:
        return "invalid_input";
    case speech::SpeechError::recognitionFailed:
        return "recognition_failed";
    }
    return "recognition_failed";
}

// Writes the word, no line feed, and ends the process at once.
[[noreturn]] void fail(speech::SpeechError error) {
    // Nothing more can be reported when standard error takes nothing; the status still says it.
    static_cast<void>(support::writeAll(STDERR_FILENO, word(error)));
    std::_Exit(failureStatus);
}

// Whether descriptors 0 to 2 are open: a closed one would be taken by the next file the
// program or a library opens, and lines would go there.
bool standardStreamsOpen() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::fcntl(fd, F_GETFD) < 0) return false;
    return true;
}

} // namespace

int main() {
    if (!standardStreamsOpen()) fail(speech::SpeechError::recognitionFailed);
    // A reader that goes away is a write error (EPIPE), not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        speech::transcribe();
    } catch (const speech::SpeechFailure& failure) {
        fail(failure.error());
    } catch (...) {
        fail(speech::SpeechError::recognitionFailed);
    }
    return EXIT_SUCCESS;
}
