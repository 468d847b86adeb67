#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "FlowTuple.hpp"
#include "Program.hpp"
#include "SocketTable.hpp"
#include "Support/FileDescriptor.hpp"

class ProcessRecord;
class ProgramCache;

// Finds the process that owns the local socket of a flow. A new TCP flow to
// port 443 is looked up first in the kernel's record of connects, where the
// machine keeps one (and its program's identity among those learnt as each
// program started); otherwise the kernel's socket table (sock_diag over
// netlink) gives the socket's inode, and the open files under /proc give its
// owner. Not thread-safe; one owner per thread.
class SocketOwners {
public:
    // `record`: whether to keep a record of connects (it needs privileges).
    // `learnNow`: whether to start learning the identities of programs as
    // they start (a thread of its own) at once, or only at learn(): a
    // process that gives up privileges must do so while it has one thread.
    explicit SocketOwners(bool record = true, bool learnNow = true);
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // False when the socket table cannot be asked (or asked with a bound wait).
    [[nodiscard]] bool isOpen() const { return table_.isOpen(); }
    bool hasRecord() const { return record_ != nullptr; }
    // Starts learning identities, where there is a record and it has not begun.
    void learn();
    // 0 when the owner cannot be found.
    [[nodiscard]] std::int32_t owner(const FlowTuple& flow);
    // The identity of the owner: learnt when its program started, where the
    // record saw that, else read from /proc now.
    [[nodiscard]] Program program(const FlowTuple& flow);
    // The inode of the flow's own socket (its source the local side);
    // nothing when the socket table holds none.
    [[nodiscard]] std::optional<std::uint64_t> socketOf(const FlowTuple& flow) { return inode(flow, false); }

private:
    std::int32_t ownerFromTable(const FlowTuple& flow);
    std::optional<std::uint64_t> inode(const FlowTuple& flow, bool swapped);
    std::int32_t scan(std::uint64_t inode);
    // Looks through one process's open files; true when it holds the inode.
    bool scanProcess(std::int32_t pid, std::uint64_t inode);
    std::int32_t lastPid() const;
    bool stillOwns(std::int32_t pid, int fd, std::uint64_t inode) const;

    struct Holder {
        std::int32_t pid;
        int fd;
    };
    std::unique_ptr<ProcessRecord> record_;
    std::unique_ptr<ProgramCache> programs_;
    SocketTable table_;
    support::FileDescriptor loadavg_; // kept open: read again from its start for each scan
    // Socket inodes seen while scanning, each checked again before use.
    std::unordered_map<std::uint64_t, Holder> seen_;
    // The owners found last, looked at first: an app opens flows in runs.
    std::vector<std::int32_t> recent_;
};
