#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Program.hpp"
#include "Support/FileDescriptor.hpp"

class ProcessRecord;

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
    std::optional<Program> find(std::int32_t process, std::uint64_t image) const;

private:
    void run();

    struct Entry {
        std::uint64_t image;
        Program program;
    };
    static constexpr std::size_t capacity = 32768;
    ProcessRecord& record_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Entry> entries_;
    support::FileDescriptor stop_;  // an eventfd that ends the thread
    std::thread thread_;
};
