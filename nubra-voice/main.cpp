// nubra-voice: one voice session between an assistant app and its service,
// driven by JSON command lines on standard input.
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "bridge.hpp"
#include "run.hpp"

namespace {

std::ptrdiff_t readInput(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, into, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

void writeOutput(std::string_view line) {
    while (!line.empty()) {
        const ssize_t put = ::write(STDOUT_FILENO, line.data(), line.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return;  // a broken output is not reported
        }
        line.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace

int main() {
    // Nothing goes to standard error, not even the libraries' own warnings.
    g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                          nullptr, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const auto failed = voice::run(readInput, writeOutput, voice::bridge::make);
    return failed ? 1 : 0;
}
