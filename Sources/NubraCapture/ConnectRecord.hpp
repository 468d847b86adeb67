#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "SocketOwners.hpp"

// The kernel's own note of who opened each new TCP flow to port 443: a small
// eBPF program on the cgroup tree's socket operations runs in the connecting
// process just before its SYN leaves, and records the process id under the
// flow's addresses and network namespace. Reading it back is one system call,
// where finding a socket's owner under /proc means scanning open files.
//
// The program is attached through a link that the kernel drops with the
// daemon's last descriptor, so nothing stays behind when it dies.
class ConnectRecord {
public:
    // Nothing when this kernel or machine cannot keep such a record (no
    // cgroup v2 hierarchy, no eBPF, a helper the kernel does not offer to
    // socket programs, no capability): callers find owners the slow way.
    static std::unique_ptr<ConnectRecord> open();
    ~ConnectRecord();
    ConnectRecord(const ConnectRecord&) = delete;
    ConnectRecord& operator=(const ConnectRecord&) = delete;

    // The process that opened this TCP flow from this network namespace,
    // taken out of the record (each new flow is asked about once). Nothing
    // when the connect was not seen.
    std::optional<std::int32_t> take(const FlowTuple& flow);

    static constexpr std::uint16_t port = 443;
    struct Key;  // the record's key, as the kernel program builds it

private:
    ConnectRecord() = default;
    std::optional<std::int32_t> take(const Key& key);

    int map_ = -1;
    int program_ = -1;
    int link_ = -1;
    std::uint64_t namespaceCookie_ = 0;
    bool deleteOnLookup_ = true;  // false on kernels without lookup-and-delete for this map
};
