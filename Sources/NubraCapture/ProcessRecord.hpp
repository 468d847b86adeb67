#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "SocketOwners.hpp"
#include "Support/FileDescriptor.hpp"

// The kernel's own note of who opens new TCP flows to port 443, kept by small
// eBPF programs on the cgroup tree:
// - at connect(), in the connecting process: its id and the program image it
//   runs, under the socket;
// - on the socket operations, just before the SYN leaves: that note again,
//   under the flow's addresses and network namespace;
// - at every program start (exec) and process end: the image of each
//   process (a stamp unique to that start), and a note of either event for
//   whoever wants to learn the identities of new programs before their
//   first flow.
// Reading it back is one system call, where finding a socket's owner under
// /proc means scanning open files.
//
// The programs are attached through links that the kernel drops with the
// daemon's last descriptor, so nothing stays behind when it dies.
class ProcessRecord {
public:
    // Nothing when this kernel or machine cannot keep such a record (no
    // cgroup v2 hierarchy, no eBPF, a helper the kernel does not offer to
    // these programs, no capability): callers find owners the slow way.
    static std::unique_ptr<ProcessRecord> open();
    ProcessRecord(const ProcessRecord&) = delete;
    ProcessRecord& operator=(const ProcessRecord&) = delete;

    // A process and the program image it ran at that moment; image 0 when
    // its start was not seen (it started before the record did).
    struct Connect {
        std::int32_t process = 0;
        std::uint64_t image = 0;
    };
    // Who opened this TCP flow from this network namespace, taken out of the
    // record (each new flow is asked about once). Nothing when the connect
    // was not seen.
    std::optional<Connect> take(const FlowTuple& flow);

    // The image a process runs now; 0 when unknown or ended.
    std::uint64_t image(std::int32_t process) const;

    struct Event {
        std::int32_t process = 0;
        std::uint64_t image = 0;  // the new image; 0 when the process ended
    };
    // Readable when events wait; `drain` hands each to `handle`.
    int eventDescriptor() const { return events_.get(); }
    void drain(const std::function<void(const Event&)>& handle);

    static constexpr std::uint16_t port = 443;
    struct Key;  // the connects' key, as the kernel program builds it

private:
    ProcessRecord() = default;
    std::optional<Connect> take(const Key& key);

    // One shared mapping of the event ring, unmapped with its owner.
    class Mapping {
    public:
        Mapping() = default;
        Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
        Mapping(Mapping&& other) noexcept
            : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
        Mapping& operator=(Mapping&& other) noexcept;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
        void* get() const { return address_; }

    private:
        void* address_ = nullptr;
        std::size_t size_ = 0;
    };

    // Destroyed in the reverse order: the links go first, the maps last.
    support::FileDescriptor connects_;
    support::FileDescriptor images_;
    support::FileDescriptor starting_;
    support::FileDescriptor events_;
    // The event ring, mapped: its consumer page (ours to write), then its
    // producer page and data (twice over, so that no record wraps).
    Mapping consumer_;
    Mapping producer_;
    std::array<support::FileDescriptor, 5> programs_;
    std::array<support::FileDescriptor, 5> links_;
    std::size_t ringSize_ = 0;
    std::size_t pageSize_ = 0;
    std::uint64_t namespaceCookie_ = 0;
    bool deleteOnLookup_ = true;  // false on kernels without lookup-and-delete for this map
};
