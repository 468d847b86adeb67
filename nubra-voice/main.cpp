// nubra-voice: one voice session between an assistant app and its service,
// driven by JSON command lines on standard input.
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <span>

#include "Support/StreamIo.hpp"
#include "bridge.hpp"
#include "run.hpp"

namespace {

std::ptrdiff_t readInput(char* into, std::size_t size) {
    return support::readSome(STDIN_FILENO, std::as_writable_bytes(std::span(into, size)));
}

void writeOutput(std::string_view line) {
    (void)support::writeAll(STDOUT_FILENO, line); // a broken output is not reported
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const auto failed = voice::run(readInput, writeOutput, voice::bridge::make);
    return failed ? 1 : 0;
}
