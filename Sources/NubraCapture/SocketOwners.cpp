#include "SocketOwners.hpp"

#include "ProcessRecord.hpp"
#include "ProgramCache.hpp"
#include "Support/StreamIo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An open directory, closed on every path.
struct Directory {
    explicit Directory(const char* path) : handle(::opendir(path)) {}
    // Takes the descriptor over (the directory stream closes it from then on).
    explicit Directory(support::FileDescriptor fd) : handle(::fdopendir(fd.get())) {
        if (handle) fd.release();
    }
    ~Directory() {
        if (handle) ::closedir(handle);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* handle;
};

std::optional<long> number(const char* text) {
    long value = 0;
    const auto end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// The inode of a "socket:[N]" link text.
std::optional<std::uint64_t> socketInode(const char* link, std::size_t length) {
    constexpr std::string_view prefix = "socket:[";
    const std::string_view text(link, length);
    if (text.size() <= prefix.size() + 1 || text.substr(0, prefix.size()) != prefix || text.back() != ']') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

SocketOwners::SocketOwners(bool record, bool learnNow) {
    if (record) record_ = ProcessRecord::open();
    if (learnNow) learn();
    loadavg_.reset(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
}

SocketOwners::~SocketOwners() = default;

void SocketOwners::learn() {
    if (record_ && !programs_) programs_ = std::make_unique<ProgramCache>(*record_);
}

std::optional<std::uint64_t> SocketOwners::inode(const FlowTuple& flow, bool swapped) {
    FlowTuple asked = flow;
    if (swapped) {
        std::swap(asked.source, asked.destination);
        std::swap(asked.sourcePort, asked.destinationPort);
    }
    const auto socket = table_.find(asked);
    if (!socket || socket->inode == 0) return std::nullopt;
    return socket->inode;
}

bool SocketOwners::stillOwns(std::int32_t pid, int fd, std::uint64_t wanted) const {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char link[64];
    const auto n = ::readlink(path.c_str(), link, sizeof link);
    if (n <= 0) return false;
    const auto found = socketInode(link, static_cast<std::size_t>(n));
    return found && *found == wanted;
}

bool SocketOwners::scanProcess(std::int32_t pid, std::uint64_t wanted) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    support::FileDescriptor fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false; // errno tells whether the process is gone
    Directory fds(std::move(fd));
    if (!fds.handle) return false;
    const int dirFd = ::dirfd(fds.handle);
    // The newest descriptors first: a new flow's socket is most often the
    // highest-numbered one.
    std::vector<int> numbers;
    while (const dirent* entry = ::readdir(fds.handle)) {
        if (const auto n = number(entry->d_name); n && *n >= 0) numbers.push_back(static_cast<int>(*n));
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    for (const int descriptor : numbers) {
        char name[16], link[64];
        std::snprintf(name, sizeof name, "%d", descriptor);
        const auto n = ::readlinkat(dirFd, name, link, sizeof link);
        if (n <= 0) continue;
        const auto found = socketInode(link, static_cast<std::size_t>(n));
        if (!found) continue;
        seen_[*found] = Holder{pid, descriptor};
        if (*found == wanted) return true;
    }
    return false;
}

// The pid the kernel handed out last (the last field of /proc/loadavg).
std::int32_t SocketOwners::lastPid() const {
    if (!loadavg_) return 0;
    char text[128];
    const auto n = ::pread(loadavg_.get(), text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* space = std::strrchr(text, ' ');
    if (!space) return 0;
    long value = 0;
    std::from_chars(space + 1, text + n, value);
    return static_cast<std::int32_t>(value);
}

namespace {

// The process (thread group) of a thread id: /proc also opens the entries of
// threads that it does not list.
std::int32_t threadGroup(std::int32_t id) {
    // A process id opens as a pidfd; a thread's id does not (EINVAL).
    if (const support::FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, id, 0))); pidfd) return id;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/status", id);
    const support::FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return id;
    char text[4096];
    const auto n = support::readFull(fd.get(), std::as_writable_bytes(std::span(text, sizeof text - 1)));
    if (n <= 0) return id;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nTgid:");
    if (!line) return id;
    line += 6;
    while (*line == ' ' || *line == '\t') ++line;
    long value = 0;
    const auto [end, error] = std::from_chars(line, text + n, value);
    (void)end;
    return error == std::errc() && value > 0 ? static_cast<std::int32_t>(value) : id;
}

} // namespace

std::int32_t SocketOwners::scan(std::uint64_t wanted) {
    if (seen_.size() > 65536) seen_.clear();
    const auto remember = [this](std::int32_t pid) {
        recent_.erase(std::remove(recent_.begin(), recent_.end(), pid), recent_.end());
        recent_.insert(recent_.begin(), pid);
        if (recent_.size() > 8) recent_.pop_back();
        return pid;
    };
    const auto isRecent = [this](std::int32_t pid) {
        return std::find(recent_.begin(), recent_.end(), pid) != recent_.end();
    };
    for (const auto pid : std::vector<std::int32_t>(recent_)) {
        if (scanProcess(pid, wanted)) return remember(pid);
        if (errno == ENOENT || errno == ESRCH)
            recent_.erase(std::remove(recent_.begin(), recent_.end(), pid), recent_.end());
    }
    // A new flow most often comes from a process started a moment ago: try
    // the pids handed out last, newest first (pids that do not exist fail at
    // once).
    constexpr std::int32_t probed = 256;
    const std::int32_t last = lastPid();
    for (std::int32_t pid = last; pid > 0 && pid > last - probed; --pid) {
        if (isRecent(pid) || !scanProcess(pid, wanted)) continue;
        // The id may be a thread's: name its process.
        const std::int32_t process = threadGroup(pid);
        if (process != pid) {
            for (auto& entry : seen_) {
                if (entry.second.pid == pid) entry.second.pid = process;
            }
        }
        return remember(process);
    }
    // Then every other process, newest first (pids wrap around at pid_max).
    std::vector<std::int32_t> pids;
    {
        Directory proc("/proc");
        if (!proc.handle) return 0;
        while (const dirent* entry = ::readdir(proc.handle)) {
            const auto pid = number(entry->d_name);
            if (!pid || *pid <= 0) continue;
            const auto p = static_cast<std::int32_t>(*pid);
            if ((p <= last && p > last - probed) || isRecent(p)) continue;
            pids.push_back(p);
        }
    }
    std::sort(pids.begin(), pids.end(), [last](std::int32_t a, std::int32_t b) {
        const bool aBefore = a <= last, bBefore = b <= last;
        if (aBefore != bBefore) return aBefore;
        return a > b;
    });
    for (const auto pid : pids) {
        if (scanProcess(pid, wanted)) return remember(pid);
    }
    return 0;
}

std::int32_t SocketOwners::owner(const FlowTuple& flow) {
    if (record_) {
        if (const auto found = record_->take(flow)) return found->process;
    }
    return ownerFromTable(flow);
}

Program SocketOwners::program(const FlowTuple& flow) {
    if (record_) {
        if (const auto found = record_->take(flow)) {
            if (programs_) {
                if (auto known = programs_->find(found->process, found->image)) return *std::move(known);
            }
            return Program::ofProcess(found->process);
        }
    }
    return Program::ofProcess(ownerFromTable(flow));
}

std::int32_t SocketOwners::ownerFromTable(const FlowTuple& flow) {
    if (!table_.isOpen()) return 0;
    auto found = inode(flow, false);
    if (!found && flow.protocol == IPPROTO_UDP) found = inode(flow, true);
    if (!found) return 0;
    if (const auto known = seen_.find(*found); known != seen_.end()) {
        if (stillOwns(known->second.pid, known->second.fd, *found)) return known->second.pid;
        seen_.erase(known);
    }
    return scan(*found);
}
