// NubraCapture: takes over chosen apps' TLS connections to port 443 and
// relays them through the host's gate on 127.0.0.1:18887.
//
//   NubraCapture [CONFIG.json]
//
// Runs in the foreground until SIGTERM or SIGINT; needs CAP_NET_ADMIN,
// CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH; uses CAP_BPF and CAP_PERFMON at
// start where it has them. Started as root it runs on as nobody with the
// three.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "CaptureProvider.hpp"
#include "ConfigurationJson.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"
#include "SystemLog.hpp"

namespace {

constexpr const char* bundleIdentifier = "com.nubra.app";

const char* word(CaptureError error) {
    switch (error) {
    case CaptureError::unreadableConfiguration:
        return "unreadable_configuration";
    case CaptureError::missingCapabilities:
        return "missing_capabilities";
    case CaptureError::listenerUnavailable:
        return "listener_unavailable";
    case CaptureError::socketTableUnavailable:
        return "socket_table_unavailable";
    case CaptureError::queueUnavailable:
        return "queue_unavailable";
    case CaptureError::firewallUnavailable:
        return "firewall_unavailable";
    case CaptureError::privilegesKept:
        return "failed";
    }
    return "failed";
}

// The configuration file as it was at start, and who owns it.
struct ConfigurationFile {
    CaptureConfiguration configuration;
    std::uint32_t owner = 0;
};

// A regular file of at most 1 MiB, opened without waiting (a FIFO or a
// device is refused, never read from); nothing otherwise or when it is not
// a configuration.
std::optional<ConfigurationFile> readConfiguration(const char* path) {
    constexpr std::size_t limit = 1 << 20;
    const support::FileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > limit) return std::nullopt;
    // One byte more than the limit tells a file that grew meanwhile.
    std::string text(limit + 1, '\0');
    const auto n = support::readFull(fd.get(), std::as_writable_bytes(std::span(text.data(), text.size())));
    if (n < 0 || static_cast<std::size_t>(n) > limit) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    auto configuration = ConfigurationJson::read(text);
    if (!configuration) return std::nullopt;
    return ConfigurationFile{std::move(*configuration), status.st_uid};
}

// The gate's user: as the configuration names it, else the owner of the
// configuration file, else root. Nothing for a user name that is unknown.
std::optional<std::uint32_t> gateUser(const std::optional<ConfigurationFile>& file) {
    if (!file) return 0;
    const auto& named = file->configuration.gateUser;
    if (!named) return file->owner;
    if (const auto* id = std::get_if<std::uint32_t>(&*named)) return *id;
    const passwd* entry = ::getpwnam(std::get<std::string>(*named).c_str());
    if (!entry) return std::nullopt;
    return static_cast<std::uint32_t>(entry->pw_uid);
}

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

// The three capabilities the daemon keeps while it runs.
constexpr int keptCapabilities[] = {CAP_NET_ADMIN, CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH};

bool isKept(int capability) {
    for (const int kept : keptCapabilities) {
        if (kept == capability) return true;
    }
    return false;
}

// Started as root: once set up, the daemon becomes the user nobody holding
// only its three capabilities (also as ambient ones, so that iptables-nft,
// which it may run at stop, can still remove its chain), with every other
// one gone from the bounding set too. True when the kernel holds exactly
// that afterwards.
bool dropRoot() {
    for (int capability = 0; capability < 64; ++capability) {
        if (isKept(capability)) continue;
        if (::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) < 0) break; // past the last one this kernel knows
        // Without CAP_SETPCAP the bounding set stays as it is: no-new-privs,
        // set below, already keeps what the daemon runs from gaining more.
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EPERM) return false;
    }
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return false;
    }
    if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (const int capability : keptCapabilities) {
        const auto bit = 1u << (capability % 32);
        data[capability / 32].effective |= bit;
        data[capability / 32].permitted |= bit;
        data[capability / 32].inheritable |= bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    for (const int capability : keptCapabilities) {
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) return false;
    }
    // What the kernel holds now, not what was asked for.
    __user_cap_data_struct now[2] = {};
    if (::syscall(SYS_capget, &header, now) != 0) return false;
    for (int word = 0; word < 2; ++word) {
        if (now[word].effective != data[word].effective || now[word].permitted != data[word].permitted) return false;
    }
    return ::getuid() == uid && ::geteuid() == uid;
}

// After setting up: root gives up what the daemon does not need, anyone
// else CAP_BPF and CAP_PERFMON; neither the daemon nor what it runs may gain
// privileges from then on.
bool dropPrivileges() {
    const bool dropped = ::geteuid() == 0 ? dropRoot() : dropRecordCapabilities();
    return dropped && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

int fail(const char* word) {
    std::fputs(word, stderr);
    return 1;
}

int run(int argc, char** argv) {
    if (argc > 2) return fail("usage");
    std::optional<ConfigurationFile> file;
    if (argc == 2) {
        file = readConfiguration(argv[1]);
        if (!file) return fail(word(CaptureError::unreadableConfiguration));
    }
    const auto gate = gateUser(file);
    if (!gate) return fail(word(CaptureError::unreadableConfiguration));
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
    CaptureProvider::Startup startup{*gate, dropPrivileges, [&log](const std::string& line) { log.notice(line); }};
    if (const auto error = provider.start(file ? &file->configuration : nullptr, std::move(startup))) {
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
