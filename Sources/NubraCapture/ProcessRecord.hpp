#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "FlowTuple.hpp"

struct nubra_record; // the programs' skeleton, made from ProcessRecord.bpf.c
struct ring_buffer;  // libbpf's reader of a ring

// The kernel's own note of who opens new TCP flows to port 443, kept by small
// eBPF programs on the cgroup tree (ProcessRecord.bpf.c, loaded through
// libbpf):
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
    [[nodiscard]] static std::unique_ptr<ProcessRecord> open();
    ~ProcessRecord();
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
    [[nodiscard]] std::optional<Connect> take(const FlowTuple& flow);

    // The image a process runs now; 0 when unknown or ended.
    [[nodiscard]] std::uint64_t image(std::int32_t process) const;

    struct Event {
        std::int32_t process = 0;
        std::uint64_t image = 0;  // the new image; 0 when the process ended
        std::uint64_t cgroup = 0; // the id of the cgroup (v2) it started in; 0 when it ended
    };
    // Readable when events wait; `drain` hands each to `handle`.
    int eventDescriptor() const;
    void drain(const std::function<void(const Event&)>& handle);

    static constexpr std::uint16_t port = 443;
    struct Key; // the connects' key, as the kernel program builds it

private:
    ProcessRecord() = default;
    std::optional<Connect> take(const Key& key);

    // libbpf's objects: the loaded programs with their maps and links (all
    // dropped with it), and its reader of the event ring.
    struct Release {
        void operator()(nubra_record* record) const;
        void operator()(ring_buffer* ring) const;
    };
    std::unique_ptr<nubra_record, Release> programs_;
    std::unique_ptr<ring_buffer, Release> events_;
    const std::function<void(const Event&)>* handler_ = nullptr; // during a drain
    int connects_ = -1;                                          // the maps' descriptors, owned by programs_
    int images_ = -1;
    std::uint64_t namespaceCookie_ = 0;
    bool deleteOnLookup_ = true; // false on kernels without lookup-and-delete for this map
};
