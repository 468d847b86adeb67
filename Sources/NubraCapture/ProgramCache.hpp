#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "ProcessRecord.hpp"
#include "Program.hpp"
#include "Support/FileDescriptor.hpp"

// The identities of programs, learnt in the background as each starts (from
// the record's events), so that deciding on a program's first flow need not
// wait for /proc. An identity is given only for the very program image it
// was read from: a process that started another program since, or a pid
// that now names another process, is not found.
class ProgramCache {
public:
    // Watches `record`'s events on a thread of its own until destroyed.
    explicit ProgramCache(ProcessRecord& record);
    ~ProgramCache();
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;

    bool isRunning() const { return thread_.joinable(); }
    [[nodiscard]] std::optional<Program> find(std::int32_t process, std::uint64_t image) const;

private:
    void run();
    // The /proc/PID/cgroup text of the process that started.
    std::string cgroupOf(const ProcessRecord::Event& event);

    struct Entry {
        std::uint64_t image;
        Program program;
    };
    static constexpr std::size_t capacity = 32768;
    // The /proc/PID/cgroup text of each cgroup seen (ids are never reused),
    // so that a machine starting many programs in few cgroups (a build) costs
    // one read of it per cgroup, not per program. The thread's own.
    std::unordered_map<std::uint64_t, std::string> cgroups_;
    static constexpr std::size_t cgroupCapacity = 4096;
    ProcessRecord& record_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Entry> entries_;
    support::FileDescriptor stop_; // an eventfd that ends the thread
    std::thread thread_;
};
