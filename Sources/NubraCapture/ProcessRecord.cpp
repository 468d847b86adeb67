#include "ProcessRecord.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ProcessRecord.skel.h"
#include "ProcessRecordLayout.h"
#include "Support/FileDescriptor.hpp"

// What the program stores under each flow: the flow as its own socket sees
// it, with the network namespace it lives in.
struct ProcessRecord::Key : nubra_flow_key {};
static_assert(sizeof(ProcessRecord::Key) == 48);
static_assert(ProcessRecord::port == NUBRA_RECORD_PORT);

namespace {

using support::FileDescriptor;

// The kernel's own ENOTSUPP, which some map operations let out.
constexpr int kernelNotSupported = 524;

// The root of the cgroup v2 hierarchy as this process sees it.
std::string unifiedHierarchy() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ... MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPER
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream after(line.substr(dash + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") continue;
        std::istringstream before(line.substr(0, dash));
        std::string id, parent, device, root, point;
        before >> id >> parent >> device >> root >> point;
        if (root == "/") return point;
    }
    return {};
}

// The root directory of the cgroup v2 hierarchy, opened: where it is mounted,
// else from a mount of its own that is attached nowhere (a mount namespace
// such as `ip netns exec` makes may show none), so nothing is left behind.
FileDescriptor hierarchyRoot() {
    if (const std::string mounted = unifiedHierarchy(); !mounted.empty()) {
        return FileDescriptor(::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const FileDescriptor context(::fsopen("cgroup2", FSOPEN_CLOEXEC));
    if (!context || ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) return {};
    const FileDescriptor mount(::fsmount(context.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOEXEC));
    if (!mount) return {};
    return FileDescriptor(::openat(mount.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

void ProcessRecord::Release::operator()(nubra_record* record) const {
    nubra_record::destroy(record);
}
void ProcessRecord::Release::operator()(ring_buffer* ring) const {
    ring_buffer__free(ring);
}

std::unique_ptr<ProcessRecord> ProcessRecord::open() {
    // The daemon's standard error carries its failure word: libbpf says nothing.
    libbpf_set_print(nullptr);
    std::uint64_t cookie = 0;
    {
        const FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        socklen_t size = sizeof cookie;
        if (!probe || ::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0) return nullptr;
    }
    const FileDescriptor cgroup = hierarchyRoot();
    if (!cgroup) return nullptr;

    std::unique_ptr<ProcessRecord> record(new ProcessRecord());
    auto& r = *record;
    // Loading fails where the kernel lacks a map type, a helper these
    // programs call, or the capabilities: callers then go the slow way.
    r.programs_.reset(nubra_record::open_and_load());
    if (!r.programs_) return nullptr;
    auto& programs = r.programs_->progs;
    auto& links = r.programs_->links;
    r.connects_ = bpf_map__fd(r.programs_->maps.nubra_connects);
    r.images_ = bpf_map__fd(r.programs_->maps.nubra_images);

    const auto handOn = [](void* context, void* data, std::size_t size) {
        if (size < sizeof(nubra_event)) return 0;
        nubra_event event;
        std::memcpy(&event, data, sizeof event);
        const auto* handler = *static_cast<const std::function<void(const Event&)>* const*>(context);
        if (handler) (*handler)(Event{static_cast<std::int32_t>(event.process), event.image, event.cgroup});
        return 0;
    };
    // The handler of the drain in progress goes in as the context of each
    // call (see drain): set there, never used outside it.
    r.events_.reset(ring_buffer__new(bpf_map__fd(r.programs_->maps.nubra_events), handOn, &r.handler_, nullptr));
    if (!r.events_) return nullptr;

    // Program starts and ends are watched before connects, so that a recorded
    // image is never one whose end was missed. Links, never plain
    // attachments: those would outlive the daemon. The skeleton drops them.
    links.nubra_exec = bpf_program__attach_raw_tracepoint(programs.nubra_exec, "sched_process_exec");
    links.nubra_exit = bpf_program__attach_raw_tracepoint(programs.nubra_exit, "sched_process_exit");
    if (!links.nubra_exec || !links.nubra_exit) return nullptr;
    // The connect() programs before the one that needs what they note.
    links.nubra_start4 = bpf_program__attach_cgroup(programs.nubra_start4, cgroup.get());
    links.nubra_start6 = bpf_program__attach_cgroup(programs.nubra_start6, cgroup.get());
    if (!links.nubra_start4 || !links.nubra_start6) return nullptr;
    links.nubra_connect = bpf_program__attach_cgroup(programs.nubra_connect, cgroup.get());
    if (!links.nubra_connect) return nullptr;

    r.namespaceCookie_ = cookie;
    return record;
}

ProcessRecord::~ProcessRecord() = default;

int ProcessRecord::eventDescriptor() const {
    return ring_buffer__epoll_fd(events_.get());
}

std::uint64_t ProcessRecord::image(std::int32_t process) const {
    const auto key = static_cast<std::uint32_t>(process);
    std::uint64_t stamp = 0;
    return bpf_map_lookup_elem(images_, &key, &stamp) == 0 ? stamp : 0;
}

void ProcessRecord::drain(const std::function<void(const Event&)>& handle) {
    handler_ = &handle;
    // What waits now; a failure leaves the events for the next call.
    (void)ring_buffer__consume(events_.get());
    handler_ = nullptr;
}

std::optional<ProcessRecord::Connect> ProcessRecord::take(const Key& key) {
    nubra_connect value{};
    const auto found = [&value] { return Connect{static_cast<std::int32_t>(value.process), value.image}; };
    if (deleteOnLookup_) {
        if (bpf_map_lookup_and_delete_elem(connects_, &key, &value) == 0) return found();
        if (errno != EINVAL && errno != kernelNotSupported && errno != EOPNOTSUPP) return std::nullopt;
        deleteOnLookup_ = false;
    }
    if (bpf_map_lookup_elem(connects_, &key, &value) != 0) return std::nullopt;
    // The map forgets the oldest notes by itself, so one left behind by a
    // failed delete goes in time.
    (void)bpf_map_delete_elem(connects_, &key);
    return found();
}

std::optional<ProcessRecord::Connect> ProcessRecord::take(const FlowTuple& flow) {
    if (flow.protocol != IPPROTO_TCP || flow.destinationPort != port) return std::nullopt;
    Key key{};
    key.namespaceCookie = namespaceCookie_;
    key.localPort = flow.sourcePort;
    if (flow.family == AF_INET) {
        key.family = AF_INET;
        std::memcpy(key.local, flow.source, 4);
        std::memcpy(key.remote, flow.destination, 4);
        if (const auto found = take(key)) return found;
        // An IPv6 socket talking to an IPv4 address (::ffff:a.b.c.d).
        key = Key{};
        key.namespaceCookie = namespaceCookie_;
        key.localPort = flow.sourcePort;
        key.family = AF_INET6;
        const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(key.local, mapped, 12);
        std::memcpy(reinterpret_cast<std::uint8_t*>(key.local) + 12, flow.source, 4);
        std::memcpy(key.remote, mapped, 12);
        std::memcpy(reinterpret_cast<std::uint8_t*>(key.remote) + 12, flow.destination, 4);
        return take(key);
    }
    key.family = AF_INET6;
    std::memcpy(key.local, flow.source, 16);
    std::memcpy(key.remote, flow.destination, 16);
    return take(key);
}
