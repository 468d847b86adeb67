#include "Program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <sstream>
#include <string_view>

#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"

namespace {

std::string slurp(const std::string& path, std::size_t limit = 16384) {
    const support::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string out(limit, '\0');
    // A read error (the process ended meanwhile, say) gives nothing.
    const auto used = support::readFull(fd.get(), std::as_writable_bytes(std::span(out.data(), out.size())));
    out.resize(used > 0 ? static_cast<std::size_t>(used) : 0);
    return out;
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const auto n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// "name=" of the [Application] group of a flatpak info file.
std::string flatpakId(const std::string& info) {
    std::istringstream lines(info);
    std::string line;
    bool inApplication = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            inApplication = line == "[Application]";
        } else if (inApplication && line.rfind("name=", 0) == 0) {
            return line.substr(5);
        }
    }
    return {};
}

// The snap name from a cgroup path segment "snap.NAME.APP..." (the process
// of a snap application runs in such a scope).
std::string snapName(const std::string& cgroup) {
    std::size_t at = 0;
    while ((at = cgroup.find("snap.", at)) != std::string::npos) {
        if (at == 0 || cgroup[at - 1] == '/') {
            const auto start = at + 5;
            const auto dot = cgroup.find('.', start);
            const auto slash = cgroup.find_first_of("/\n", start);
            if (dot != std::string::npos && dot > start && (slash == std::string::npos || dot < slash)) {
                return cgroup.substr(start, dot - start);
            }
        }
        at += 5;
    }
    return {};
}

} // namespace

std::string Program::identifierFrom(const std::string& flatpakInfo, const std::string& cgroup,
                                    const std::string& executable) {
    if (auto id = flatpakId(flatpakInfo); !id.empty()) return id;
    if (auto name = snapName(cgroup); !name.empty()) return name;
    std::string_view path = executable;
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted) {
        path.remove_suffix(deleted.size());
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Program::cgroupOf(std::int32_t pid) {
    return pid > 0 ? slurp("/proc/" + std::to_string(pid) + "/cgroup") : std::string();
}

Program Program::ofProcess(std::int32_t pid) {
    return ofProcess(pid, cgroupOf(pid));
}

Program Program::ofProcess(std::int32_t pid, const std::string& cgroup) {
    Program identity;
    identity.process = pid;
    if (pid <= 0) return identity;
    const std::string base = "/proc/" + std::to_string(pid);
    identity.program = identifierFrom(slurp(base + "/root/.flatpak-info"), cgroup, linkTarget(base + "/exe"));
    return identity;
}
