// NubraCapture: takes over chosen apps' TLS connections to port 443 and
// relays them through the host's gate on 127.0.0.1:18887.
//
//   NubraCapture [CONFIG.json]
//
// Runs in the foreground until SIGTERM or SIGINT; needs CAP_NET_ADMIN,
// CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH; uses CAP_BPF and CAP_PERFMON at
// start where it has them.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "CaptureProvider.hpp"
#include "SystemLog.hpp"

namespace {

constexpr const char* bundleIdentifier = "com.nubra.app";

// CAP_NET_ADMIN for the queue and the table; CAP_SYS_PTRACE to read another
// user's /proc/PID/exe, /proc/PID/root and descriptor links; and
// CAP_DAC_READ_SEARCH to list another user's /proc/PID/fd, which is how a
// flow's owner is found (without it every other user's flow would silently
// go direct).
bool hasCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const auto has = [&](int capability) { return (data[capability / 32].effective >> (capability % 32)) & 1u; };
    return has(CAP_NET_ADMIN) && has(CAP_SYS_PTRACE) && has(CAP_DAC_READ_SEARCH);
}

// CAP_BPF and CAP_PERFMON serve only to put the record of connects in place
// at start: given up once it is, from every set that holds them. True when
// neither is left (or there was nothing to give up).
bool dropRecordCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const auto held = [&data] {
        for (const int capability : {CAP_BPF, CAP_PERFMON}) {
            const auto bit = 1u << (capability % 32);
            const auto& word = data[capability / 32];
            if ((word.effective | word.permitted | word.inheritable) & bit) return true;
        }
        return false;
    };
    const auto ambient = [](int capability) {
        return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
    };
    if (!held() && ambient(CAP_BPF) == 0 && ambient(CAP_PERFMON) == 0) return true;
    for (const int capability : {CAP_BPF, CAP_PERFMON}) {
        const auto bit = ~(1u << (capability % 32));
        data[capability / 32].effective &= bit;
        data[capability / 32].permitted &= bit;
        data[capability / 32].inheritable &= bit;
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, capability, 0, 0) != 0) return false;
    }
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    // What the kernel holds now, not what was asked for.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return !held() && ambient(CAP_BPF) == 0 && ambient(CAP_PERFMON) == 0;
}

int fail(const char* word) {
    std::fputs(word, stderr);
    return 1;
}

int run(int argc, char** argv) {
    if (argc > 2) return fail("usage");
    std::optional<CaptureRules::Configuration> configuration;
    if (argc == 2) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) return fail(word(CaptureError::unreadableConfiguration));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = CaptureRules::Configuration::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return fail(word(CaptureError::unreadableConfiguration));
        configuration = std::move(parsed);
    }
    if (!hasCapabilities()) return fail(word(CaptureError::missingCapabilities));

    // Every caught flow holds two descriptors (and two pipes where it
    // splices): allow as many as the hard limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return fail("failed");
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return fail("failed");
    }
    // SIGPIPE must not end the daemon; the signals that stop it are waited for.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return fail("failed");
    asio::io_context io;
    asio::signal_set signals(io, SIGTERM, SIGINT);
    SystemLog log(bundleIdentifier, "capture");

    CaptureProvider provider(io);
    // The capabilities of the record go before any flow is offered: a daemon
    // that cannot give them up catches nothing.
    if (const auto error = provider.start(configuration ? &*configuration : nullptr, dropRecordCapabilities)) {
        log.notice("started: false");
        return fail(word(*error));
    }
    log.notice("started: true");

    signals.async_wait([&](std::error_code error, int signal) {
        if (error) return;
        provider.stop();
        log.notice("stopped: " + std::to_string(signal));
        // Flows in flight go on to their end; a second signal, now with its
        // default action, ends them.
        std::error_code ignored;
        signals.clear(ignored);
    });

    // One event-loop thread carries every flow (each on its own strand); the
    // packet queue has a thread of its own. Measured: more loop threads only
    // add hand-overs between them and relay less.
    io.run();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception&) {
        // The event loop's own failures (threads, signals): nothing to keep.
        return fail("failed");
    }
}
