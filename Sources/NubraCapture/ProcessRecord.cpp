#include "ProcessRecord.hpp"

#include <fcntl.h>
#include <linux/bpf.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// What the program stores under each flow: the flow as its own socket sees
// it, with the network namespace it lives in.
struct ProcessRecord::Key {
    std::uint64_t namespaceCookie;
    std::uint32_t family;
    std::uint32_t localPort;      // host order
    std::uint32_t local[4];       // network order; IPv4 in the first word
    std::uint32_t remote[4];
};
static_assert(sizeof(ProcessRecord::Key) == 48);

namespace {

constexpr std::uint32_t recordSize = 16384;
constexpr std::uint32_t imagesSize = 65536;
constexpr std::size_t ringSize = 256 * 1024;  // a power of two, whole pages
// The kernel's own ENOTSUPP, which some map operations let out.
constexpr int kernelNotSupported = 524;

long bpf(int command, bpf_attr& attributes) {
    return ::syscall(SYS_bpf, command, &attributes, sizeof attributes);
}

using support::FileDescriptor;

// A tiny assembler for the programs below.
struct Assembly {
    std::vector<bpf_insn> code;

    void emit(std::uint8_t op, std::uint8_t dst, std::uint8_t src, std::int16_t offset, std::int32_t imm) {
        bpf_insn insn{};
        insn.code = op;
        insn.dst_reg = dst & 0x0F;
        insn.src_reg = src & 0x0F;
        insn.off = offset;
        insn.imm = imm;
        code.push_back(insn);
    }
    void load32(std::uint8_t dst, std::uint8_t base, std::size_t offset) {
        emit(BPF_LDX | BPF_MEM | BPF_W, dst, base, static_cast<std::int16_t>(offset), 0);
    }
    void load64(std::uint8_t dst, std::uint8_t base, std::int16_t offset) {
        emit(BPF_LDX | BPF_MEM | BPF_DW, dst, base, offset, 0);
    }
    void store32(std::uint8_t base, std::int16_t offset, std::uint8_t src) {
        emit(BPF_STX | BPF_MEM | BPF_W, base, src, offset, 0);
    }
    void store64(std::uint8_t base, std::int16_t offset, std::uint8_t src) {
        emit(BPF_STX | BPF_MEM | BPF_DW, base, src, offset, 0);
    }
    void zero32(std::uint8_t base, std::int16_t offset) { emit(BPF_ST | BPF_MEM | BPF_W, base, 0, offset, 0); }
    void zero64(std::uint8_t base, std::int16_t offset) { emit(BPF_ST | BPF_MEM | BPF_DW, base, 0, offset, 0); }
    void move(std::uint8_t dst, std::uint8_t src) { emit(BPF_ALU64 | BPF_MOV | BPF_X, dst, src, 0, 0); }
    // The low 32 bits only.
    void move32(std::uint8_t dst, std::uint8_t src) { emit(BPF_ALU | BPF_MOV | BPF_X, dst, src, 0, 0); }
    void moveImmediate(std::uint8_t dst, std::int32_t imm) { emit(BPF_ALU64 | BPF_MOV | BPF_K, dst, 0, 0, imm); }
    void add(std::uint8_t dst, std::int32_t imm) { emit(BPF_ALU64 | BPF_ADD | BPF_K, dst, 0, 0, imm); }
    void shiftRight(std::uint8_t dst, std::int32_t bits) { emit(BPF_ALU64 | BPF_RSH | BPF_K, dst, 0, 0, bits); }
    // dst = fp + offset
    void address(std::uint8_t dst, std::int16_t offset) {
        move(dst, BPF_REG_10);
        add(dst, offset);
    }
    void call(std::int32_t helper) { emit(BPF_JMP | BPF_CALL, 0, 0, 0, helper); }
    void exit() { emit(BPF_JMP | BPF_EXIT, 0, 0, 0, 0); }
    // The map as a 64-bit immediate, resolved by the kernel from its descriptor.
    void loadMap(std::uint8_t dst, int map) {
        emit(BPF_LD | BPF_DW | BPF_IMM, dst, BPF_PSEUDO_MAP_FD, 0, map);
        emit(0, 0, 0, 0, 0);
    }
    // Forward jumps to a label placed later by `land`; each returns its index.
    std::size_t jumpIfNot(std::uint8_t reg, std::int32_t imm) {
        emit(BPF_JMP | BPF_JNE | BPF_K, reg, 0, 0, imm);
        return code.size() - 1;
    }
    std::size_t jumpIf(std::uint8_t reg, std::int32_t imm) {
        emit(BPF_JMP | BPF_JEQ | BPF_K, reg, 0, 0, imm);
        return code.size() - 1;
    }
    std::size_t jumpIfDiffer(std::uint8_t reg, std::uint8_t other) {
        emit(BPF_JMP | BPF_JNE | BPF_X, reg, other, 0, 0);
        return code.size() - 1;
    }
    std::size_t jump() {
        emit(BPF_JMP | BPF_JA, 0, 0, 0, 0);
        return code.size() - 1;
    }
    void land(std::size_t jump) { code[jump].off = static_cast<std::int16_t>(code.size() - jump - 1); }
};

constexpr std::uint8_t r0 = BPF_REG_0, r1 = BPF_REG_1, r2 = BPF_REG_2, r3 = BPF_REG_3, r4 = BPF_REG_4,
                       r6 = BPF_REG_6, r7 = BPF_REG_7, fp = BPF_REG_10;

// A field at `offset` of a structure placed at `base` on the stack.
std::int16_t slot(int base, std::size_t offset) { return static_cast<std::int16_t>(base + static_cast<int>(offset)); }

// What the connects map holds for each flow.
struct ConnectValue {
    std::uint32_t process;
    std::uint32_t unused;
    std::uint64_t image;
};
// What the event ring carries.
struct RingEvent {
    std::uint32_t process;
    std::uint32_t unused;
    std::uint64_t image;
};

// At every connect() of an IPv4 or IPv6 socket, in the connecting process
// (before the source port is chosen):
//   starting[socket cookie] = {the current thread group id, images[that id] or 0}
// The socket-operations program, which runs where the kernel may not tell it
// the process (Linux 6.1 does not), takes it from there by the same cookie.
std::vector<bpf_insn> startProgram(int starting, int images) {
    constexpr int value = -16, process = -24, cookie = -32;
    Assembly a;
    a.move(r6, r1);
    a.call(BPF_FUNC_get_current_pid_tgid);
    a.shiftRight(r0, 32);
    a.store32(fp, static_cast<std::int16_t>(process), r0);
    a.store32(fp, slot(value, offsetof(ConnectValue, process)), r0);
    a.zero32(fp, slot(value, offsetof(ConnectValue, unused)));
    a.zero64(fp, slot(value, offsetof(ConnectValue, image)));
    a.loadMap(r1, images);
    a.address(r2, static_cast<std::int16_t>(process));
    a.call(BPF_FUNC_map_lookup_elem);
    const auto unknown = a.jumpIf(r0, 0);
    a.load64(r3, r0, 0);
    a.store64(fp, slot(value, offsetof(ConnectValue, image)), r3);
    a.land(unknown);
    a.move(r1, r6);
    a.call(BPF_FUNC_get_socket_cookie);
    a.store64(fp, static_cast<std::int16_t>(cookie), r0);
    a.loadMap(r1, starting);
    a.address(r2, static_cast<std::int16_t>(cookie));
    a.address(r3, static_cast<std::int16_t>(value));
    a.moveImmediate(r4, BPF_ANY);
    a.call(BPF_FUNC_map_update_elem);
    a.moveImmediate(r0, 1);  // let the connect go on
    a.exit();
    return a.code;
}

// On every TCP connect (just before the SYN is built, the source port
// chosen), for flows to port 443 only:
//   key = {netns cookie, family, local port, local address, remote address}
//   connects[key] = starting[socket cookie], which is then dropped
std::vector<bpf_insn> connectProgram(int connects, int starting) {
    constexpr int key = -48, value = -64, cookie = -72;
    // A field of the key on the stack.
    const auto at = [](std::size_t field) { return static_cast<std::int16_t>(key + static_cast<int>(field)); };
    Assembly a;
    a.move(r6, r1);  // the context stays in r6 across calls
    a.load32(r2, r6, offsetof(bpf_sock_ops, op));
    std::vector<std::size_t> out{a.jumpIfNot(r2, BPF_SOCK_OPS_TCP_CONNECT_CB)};
    a.load32(r2, r6, offsetof(bpf_sock_ops, remote_port));  // a 32-bit value in network order
    a.emit(BPF_ALU | BPF_END | BPF_TO_BE, r2, 0, 0, 32);
    out.push_back(a.jumpIfNot(r2, ProcessRecord::port));
    a.move(r1, r6);
    a.call(BPF_FUNC_get_socket_cookie);
    a.store64(fp, static_cast<std::int16_t>(cookie), r0);
    a.loadMap(r1, starting);
    a.address(r2, static_cast<std::int16_t>(cookie));
    a.call(BPF_FUNC_map_lookup_elem);
    out.push_back(a.jumpIf(r0, 0));  // a connect that was not seen starting
    a.load64(r3, r0, 0);
    a.store64(fp, static_cast<std::int16_t>(value), r3);
    a.load64(r3, r0, 8);
    a.store64(fp, static_cast<std::int16_t>(value + 8), r3);
    for (int word = key; word < 0; word += 8) a.zero64(fp, static_cast<std::int16_t>(word));
    a.move(r1, r6);
    a.call(BPF_FUNC_get_netns_cookie);
    a.store64(fp, at(offsetof(ProcessRecord::Key, namespaceCookie)), r0);
    a.load32(r2, r6, offsetof(bpf_sock_ops, local_port));
    a.store32(fp, at(offsetof(ProcessRecord::Key, localPort)), r2);
    a.load32(r2, r6, offsetof(bpf_sock_ops, family));
    a.store32(fp, at(offsetof(ProcessRecord::Key, family)), r2);
    const auto notFour = a.jumpIfNot(r2, AF_INET);
    a.load32(r3, r6, offsetof(bpf_sock_ops, local_ip4));
    a.store32(fp, at(offsetof(ProcessRecord::Key, local)), r3);
    a.load32(r3, r6, offsetof(bpf_sock_ops, remote_ip4));
    a.store32(fp, at(offsetof(ProcessRecord::Key, remote)), r3);
    const auto stored = a.jump();
    a.land(notFour);
    out.push_back(a.jumpIfNot(r2, AF_INET6));
    for (std::size_t word = 0; word < 4; ++word) {
        a.load32(r3, r6, offsetof(bpf_sock_ops, local_ip6) + 4 * word);
        a.store32(fp, at(offsetof(ProcessRecord::Key, local) + 4 * word), r3);
        a.load32(r3, r6, offsetof(bpf_sock_ops, remote_ip6) + 4 * word);
        a.store32(fp, at(offsetof(ProcessRecord::Key, remote) + 4 * word), r3);
    }
    a.land(stored);
    a.loadMap(r1, connects);
    a.address(r2, static_cast<std::int16_t>(key));
    a.address(r3, static_cast<std::int16_t>(value));
    a.moveImmediate(r4, BPF_ANY);
    a.call(BPF_FUNC_map_update_elem);
    a.loadMap(r1, starting);
    a.address(r2, static_cast<std::int16_t>(cookie));
    a.call(BPF_FUNC_map_delete_elem);
    for (const auto jump : out) a.land(jump);
    a.moveImmediate(r0, 1);  // let the socket operation go on
    a.exit();
    return a.code;
}

// The event {process, image} from the stack at `event` into the ring.
void sendEvent(Assembly& a, int ring, std::int16_t event) {
    a.loadMap(r1, ring);
    a.address(r2, event);
    a.moveImmediate(r3, sizeof(RingEvent));
    a.moveImmediate(r4, 0);
    a.call(BPF_FUNC_ringbuf_output);
}

// At each program start, in the process itself:
//   images[thread group id] = a stamp of this start (the clock, in ns)
//   and an event {id, stamp}
std::vector<bpf_insn> execProgram(int images, int ring) {
    constexpr std::int16_t process = -8, stamp = -16, event = -32;
    Assembly a;
    a.call(BPF_FUNC_get_current_pid_tgid);
    a.shiftRight(r0, 32);
    a.move(r6, r0);
    a.call(BPF_FUNC_ktime_get_ns);
    a.move(r7, r0);
    a.store32(fp, process, r6);
    a.store64(fp, stamp, r7);
    a.loadMap(r1, images);
    a.address(r2, process);
    a.address(r3, stamp);
    a.moveImmediate(r4, BPF_ANY);
    a.call(BPF_FUNC_map_update_elem);
    a.store32(fp, slot(event, offsetof(RingEvent, process)), r6);
    a.zero32(fp, slot(event, offsetof(RingEvent, unused)));
    a.store64(fp, slot(event, offsetof(RingEvent, image)), r7);
    sendEvent(a, ring, event);
    a.moveImmediate(r0, 0);
    a.exit();
    return a.code;
}

// When a process ends (its main thread exits):
//   images[thread group id] removed, and an event {id, 0}
std::vector<bpf_insn> exitProgram(int images, int ring) {
    constexpr std::int16_t process = -8, event = -32;
    Assembly a;
    a.call(BPF_FUNC_get_current_pid_tgid);
    a.move32(r6, r0);  // the thread
    a.move(r7, r0);
    a.shiftRight(r7, 32);  // its process
    const auto thread = a.jumpIfDiffer(r6, r7);
    a.store32(fp, process, r7);
    a.loadMap(r1, images);
    a.address(r2, process);
    a.call(BPF_FUNC_map_delete_elem);
    a.store32(fp, slot(event, offsetof(RingEvent, process)), r7);
    a.zero32(fp, slot(event, offsetof(RingEvent, unused)));
    a.zero64(fp, slot(event, offsetof(RingEvent, image)));
    sendEvent(a, ring, event);
    a.land(thread);
    a.moveImmediate(r0, 0);
    a.exit();
    return a.code;
}

FileDescriptor createMap(bpf_map_type type, std::uint32_t keySize, std::uint32_t valueSize, std::uint32_t entries,
              const char* name) {
    bpf_attr attributes{};
    attributes.map_type = type;
    attributes.key_size = keySize;
    attributes.value_size = valueSize;
    attributes.max_entries = entries;
    std::strncpy(attributes.map_name, name, sizeof attributes.map_name - 1);
    return FileDescriptor(static_cast<int>(bpf(BPF_MAP_CREATE, attributes)));
}

FileDescriptor loadProgram(bpf_prog_type type, const std::vector<bpf_insn>& code, const char* name,
                bpf_attach_type attachment = static_cast<bpf_attach_type>(0)) {
    bpf_attr attributes{};
    attributes.prog_type = type;
    attributes.expected_attach_type = attachment;
    attributes.insns = reinterpret_cast<std::uint64_t>(code.data());
    attributes.insn_cnt = static_cast<std::uint32_t>(code.size());
    attributes.license = reinterpret_cast<std::uint64_t>("GPL");
    std::strncpy(attributes.prog_name, name, sizeof attributes.prog_name - 1);
    return FileDescriptor(static_cast<int>(bpf(BPF_PROG_LOAD, attributes)));
}

// Through a link, never a plain attachment: that would outlive the daemon.
FileDescriptor attachToCgroup(int program, int cgroup, bpf_attach_type type) {
    bpf_attr attributes{};
    attributes.link_create.prog_fd = static_cast<std::uint32_t>(program);
    attributes.link_create.target_fd = static_cast<std::uint32_t>(cgroup);
    attributes.link_create.attach_type = type;
    return FileDescriptor(static_cast<int>(bpf(BPF_LINK_CREATE, attributes)));
}

FileDescriptor attachToTracepoint(int program, const char* name) {
    bpf_attr attributes{};
    attributes.raw_tracepoint.name = reinterpret_cast<std::uint64_t>(name);
    attributes.raw_tracepoint.prog_fd = static_cast<std::uint32_t>(program);
    return FileDescriptor(static_cast<int>(bpf(BPF_RAW_TRACEPOINT_OPEN, attributes)));
}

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

}  // namespace

std::unique_ptr<ProcessRecord> ProcessRecord::open() {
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
    r.connects_ = createMap(BPF_MAP_TYPE_LRU_HASH, sizeof(Key), sizeof(ConnectValue), recordSize, "nubra_connects");
    r.images_ = createMap(BPF_MAP_TYPE_LRU_HASH, sizeof(std::uint32_t), sizeof(std::uint64_t), imagesSize,
                          "nubra_images");
    r.starting_ = createMap(BPF_MAP_TYPE_LRU_HASH, sizeof(std::uint64_t), sizeof(ConnectValue), recordSize,
                            "nubra_starting");
    r.events_ = createMap(BPF_MAP_TYPE_RINGBUF, 0, 0, static_cast<std::uint32_t>(ringSize), "nubra_events");
    if (!r.connects_ || !r.images_ || !r.starting_ || !r.events_) return nullptr;

    enum { onConnect, onExec, onExit, onStart4, onStart6 };
    auto& programs = r.programs_;
    programs[onStart4] = loadProgram(BPF_PROG_TYPE_CGROUP_SOCK_ADDR, startProgram(r.starting_.get(), r.images_.get()),
                                     "nubra_start4", BPF_CGROUP_INET4_CONNECT);
    programs[onStart6] = loadProgram(BPF_PROG_TYPE_CGROUP_SOCK_ADDR, startProgram(r.starting_.get(), r.images_.get()),
                                     "nubra_start6", BPF_CGROUP_INET6_CONNECT);
    programs[onConnect] = loadProgram(BPF_PROG_TYPE_SOCK_OPS, connectProgram(r.connects_.get(), r.starting_.get()),
                                      "nubra_connect");
    programs[onExec] = loadProgram(BPF_PROG_TYPE_RAW_TRACEPOINT, execProgram(r.images_.get(), r.events_.get()),
                                   "nubra_exec");
    programs[onExit] = loadProgram(BPF_PROG_TYPE_RAW_TRACEPOINT, exitProgram(r.images_.get(), r.events_.get()),
                                   "nubra_exit");
    for (const auto& program : programs) {
        if (!program) return nullptr;
    }

    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    r.pageSize_ = page;
    r.ringSize_ = ringSize;
    void* consumer = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, r.events_.get(), 0);
    if (consumer == MAP_FAILED) return nullptr;
    r.consumer_ = Mapping(consumer, page);
    void* producer =
        ::mmap(nullptr, page + 2 * ringSize, PROT_READ, MAP_SHARED, r.events_.get(), static_cast<off_t>(page));
    if (producer == MAP_FAILED) return nullptr;
    r.producer_ = Mapping(producer, page + 2 * ringSize);

    // Program starts and ends are watched before connects, so that a recorded
    // image is never one whose end was missed. Links, never plain
    // attachments: those would outlive the daemon.
    auto& links = r.links_;
    links[onExec] = attachToTracepoint(programs[onExec].get(), "sched_process_exec");
    links[onExit] = attachToTracepoint(programs[onExit].get(), "sched_process_exit");
    if (!links[onExec] || !links[onExit]) return nullptr;
    // The connect() programs before the one that needs what they note.
    links[onStart4] = attachToCgroup(programs[onStart4].get(), cgroup.get(), BPF_CGROUP_INET4_CONNECT);
    links[onStart6] = attachToCgroup(programs[onStart6].get(), cgroup.get(), BPF_CGROUP_INET6_CONNECT);
    if (!links[onStart4] || !links[onStart6]) return nullptr;
    links[onConnect] = attachToCgroup(programs[onConnect].get(), cgroup.get(), BPF_CGROUP_SOCK_OPS);
    if (!links[onConnect]) return nullptr;

    r.namespaceCookie_ = cookie;
    return record;
}

ProcessRecord::Mapping& ProcessRecord::Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        if (address_) ::munmap(address_, size_);
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ProcessRecord::Mapping::~Mapping() {
    if (address_) ::munmap(address_, size_);
}

std::uint64_t ProcessRecord::image(std::int32_t process) const {
    const auto key = static_cast<std::uint32_t>(process);
    std::uint64_t stamp = 0;
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(images_.get());
    attributes.key = reinterpret_cast<std::uint64_t>(&key);
    attributes.value = reinterpret_cast<std::uint64_t>(&stamp);
    return bpf(BPF_MAP_LOOKUP_ELEM, attributes) == 0 ? stamp : 0;
}

void ProcessRecord::drain(const std::function<void(const Event&)>& handle) {
    auto* consumed = static_cast<std::uint64_t*>(consumer_.get());
    const auto* produced = static_cast<const std::uint64_t*>(producer_.get());
    const auto* data = static_cast<const std::uint8_t*>(producer_.get()) + pageSize_;
    std::uint64_t at = __atomic_load_n(consumed, __ATOMIC_ACQUIRE);
    for (;;) {
        const std::uint64_t end = __atomic_load_n(produced, __ATOMIC_ACQUIRE);
        if (at >= end) return;
        while (at < end) {
            const auto* header = reinterpret_cast<const std::uint32_t*>(data + (at & (ringSize_ - 1)));
            const std::uint32_t length = __atomic_load_n(header, __ATOMIC_ACQUIRE);
            if (length & BPF_RINGBUF_BUSY_BIT) return;  // still being written
            const std::uint32_t size = length & ~(BPF_RINGBUF_BUSY_BIT | BPF_RINGBUF_DISCARD_BIT);
            if (!(length & BPF_RINGBUF_DISCARD_BIT) && size >= sizeof(RingEvent)) {
                RingEvent event;
                std::memcpy(&event, reinterpret_cast<const std::uint8_t*>(header) + BPF_RINGBUF_HDR_SZ, sizeof event);
                handle(Event{static_cast<std::int32_t>(event.process), event.image});
            }
            at += (size + BPF_RINGBUF_HDR_SZ + 7) & ~std::uint64_t{7};
            __atomic_store_n(consumed, at, __ATOMIC_RELEASE);
        }
    }
}

std::optional<ProcessRecord::Connect> ProcessRecord::take(const Key& key) {
    ConnectValue value{};
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(connects_.get());
    attributes.key = reinterpret_cast<std::uint64_t>(&key);
    attributes.value = reinterpret_cast<std::uint64_t>(&value);
    const auto found = [&value] { return Connect{static_cast<std::int32_t>(value.process), value.image}; };
    if (deleteOnLookup_) {
        if (bpf(BPF_MAP_LOOKUP_AND_DELETE_ELEM, attributes) == 0) return found();
        if (errno != EINVAL && errno != kernelNotSupported && errno != EOPNOTSUPP) return std::nullopt;
        deleteOnLookup_ = false;
    }
    if (bpf(BPF_MAP_LOOKUP_ELEM, attributes) != 0) return std::nullopt;
    bpf(BPF_MAP_DELETE_ELEM, attributes);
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
