#include "SpeechError.hpp"
#include "SpeechReader.hpp"
#include "StandardStreams.hpp"

#include <csignal>
#include <cstdlib>

int main() {
    // A closed standard output is a write error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        speech::transcribe();
    } catch (const speech::SpeechFailure& failure) {
        speech::fail(failure.error());
    } catch (...) {
        speech::fail(speech::SpeechError::recognitionFailed);
    }
    return EXIT_SUCCESS;
}
