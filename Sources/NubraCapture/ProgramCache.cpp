#include "ProgramCache.hpp"

#include <poll.h>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <span>

#include "ProcessRecord.hpp"
#include "Support/StreamIo.hpp"

ProgramCache::ProgramCache(ProcessRecord& record) : record_(record), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stop_) thread_ = std::thread([this] { run(); });
}

ProgramCache::~ProgramCache() {
    if (thread_.joinable()) {
        // An eventfd takes this write unless its count is at its maximum,
        // which one write a life never reaches.
        const std::uint64_t one = 1;
        if (!support::writeAll(stop_.get(), std::as_bytes(std::span(&one, 1)))) std::terminate();
        thread_.join();
    }
}

std::optional<Program> ProgramCache::find(std::int32_t process, std::uint64_t image) const {
    if (image == 0) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(process);
    if (found == entries_.end() || found->second.image != image) return std::nullopt;
    return found->second.program;
}

std::string ProgramCache::cgroupOf(const ProcessRecord::Event& event) {
    if (event.cgroup != 0) {
        if (const auto known = cgroups_.find(event.cgroup); known != cgroups_.end()) return known->second;
    }
    std::string text = Program::cgroupOf(event.process);
    // Kept only where the v2 cgroup says it all (one "0::" line): on a hybrid
    // hierarchy the v1 lines may differ between processes of one v2 cgroup.
    // A process that has already gone tells nothing.
    const bool onlyUnified = text.rfind("0::", 0) == 0 && text.find('\n') + 1 == text.size();
    if (event.cgroup != 0 && onlyUnified) {
        if (cgroups_.size() >= cgroupCapacity) cgroups_.clear();
        cgroups_.emplace(event.cgroup, text);
    }
    return text;
}

void ProgramCache::run() {
    pollfd watched[2] = {{record_.eventDescriptor(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const auto learn = [this](const ProcessRecord::Event& event) {
        if (event.image == 0) {
            const std::lock_guard lock(mutex_);
            entries_.erase(event.process);
            return;
        }
        Program program = Program::ofProcess(event.process, cgroupOf(event));
        // Read from the image the event names, not from a later one.
        if (record_.image(event.process) != event.image) return;
        const std::lock_guard lock(mutex_);
        if (entries_.size() >= capacity) entries_.clear();
        entries_.insert_or_assign(event.process, Entry{event.image, std::move(program)});
    };
    for (;;) {
        record_.drain(learn);
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents) return;
    }
}
