#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The app that opened a flow, in the terms the capture rules decide on.
// On Linux there is no code signing: `company` is always absent, and the
// identifier is the flatpak application id, else the snap name, else the
// file name of the executable.
struct Program {
    std::string program;
    std::optional<std::string> company;
    std::int32_t process = 0;

    // The identity of a running process; pid 0 (owner unknown) gives an
    // empty identifier.
    [[nodiscard]] static Program ofProcess(std::int32_t pid);
    // The same with the text of its /proc/PID/cgroup read before (the same
    // for every process of one cgroup).
    [[nodiscard]] static Program ofProcess(std::int32_t pid, const std::string& cgroup);
    [[nodiscard]] static std::string cgroupOf(std::int32_t pid);

    // The identifier read from a process's files under /proc (exposed for
    // tests): flatpak info, cgroup, executable link.
    [[nodiscard]] static std::string identifierFrom(const std::string& flatpakInfo, const std::string& cgroup,
                                                    const std::string& executable);
};
