#include "ConnectRecord.hpp"

#include <fcntl.h>
#include <linux/bpf.h>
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
struct ConnectRecord::Key {
    std::uint64_t namespaceCookie;
    std::uint32_t family;
    std::uint32_t localPort;      // host order
    std::uint32_t local[4];       // network order; IPv4 in the first word
    std::uint32_t remote[4];
};
static_assert(sizeof(ConnectRecord::Key) == 48);

namespace {

constexpr std::uint32_t recordSize = 16384;
// The kernel's own ENOTSUPP, which some map operations let out.
constexpr int kernelNotSupported = 524;

long bpf(int command, bpf_attr& attributes) {
    return ::syscall(SYS_bpf, command, &attributes, sizeof attributes);
}

// One descriptor, closed unless handed on.
struct Descriptor {
    explicit Descriptor(long value) : fd(static_cast<int>(value)) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// A tiny assembler for the program below.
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
    void store32(std::uint8_t base, std::int16_t offset, std::uint8_t src) {
        emit(BPF_STX | BPF_MEM | BPF_W, base, src, offset, 0);
    }
    void store64(std::uint8_t base, std::int16_t offset, std::uint8_t src) {
        emit(BPF_STX | BPF_MEM | BPF_DW, base, src, offset, 0);
    }
    void zero64(std::uint8_t base, std::int16_t offset) { emit(BPF_ST | BPF_MEM | BPF_DW, base, 0, offset, 0); }
    void move(std::uint8_t dst, std::uint8_t src) { emit(BPF_ALU64 | BPF_MOV | BPF_X, dst, src, 0, 0); }
    void moveImmediate(std::uint8_t dst, std::int32_t imm) { emit(BPF_ALU64 | BPF_MOV | BPF_K, dst, 0, 0, imm); }
    void add(std::uint8_t dst, std::int32_t imm) { emit(BPF_ALU64 | BPF_ADD | BPF_K, dst, 0, 0, imm); }
    void call(std::int32_t helper) { emit(BPF_JMP | BPF_CALL, 0, 0, 0, helper); }
    void exit() { emit(BPF_JMP | BPF_EXIT, 0, 0, 0, 0); }
    // The map as a 64-bit immediate, resolved by the kernel from its descriptor.
    void loadMap(std::uint8_t dst, int map) {
        emit(BPF_LD | BPF_DW | BPF_IMM, dst, BPF_PSEUDO_MAP_FD, 0, map);
        emit(0, 0, 0, 0, 0);
    }
    // A forward jump to a label placed later; returns the jump's index.
    std::size_t jumpIfNot(std::uint8_t reg, std::int32_t imm) {
        emit(BPF_JMP | BPF_JNE | BPF_K, reg, 0, 0, imm);
        return code.size() - 1;
    }
    void land(std::size_t jump) { code[jump].off = static_cast<std::int16_t>(code.size() - jump - 1); }
};

constexpr std::uint8_t r0 = BPF_REG_0, r1 = BPF_REG_1, r2 = BPF_REG_2, r3 = BPF_REG_3, r4 = BPF_REG_4,
                       r6 = BPF_REG_6, fp = BPF_REG_10;

// On every TCP connect (just before the SYN is built, the source port
// chosen), for flows to port 443 only:
//   key = {netns cookie, family, local port, local address, remote address}
//   record[key] = the current thread group id
std::vector<bpf_insn> program(int map) {
    constexpr int key = -48, value = -56;
    // A field of the key on the stack.
    const auto at = [](std::size_t field) { return static_cast<std::int16_t>(key + static_cast<int>(field)); };
    Assembly a;
    a.move(r6, r1);  // the context stays in r6 across calls
    a.load32(r2, r6, offsetof(bpf_sock_ops, op));
    std::vector<std::size_t> out{a.jumpIfNot(r2, BPF_SOCK_OPS_TCP_CONNECT_CB)};
    a.load32(r2, r6, offsetof(bpf_sock_ops, remote_port));  // a 32-bit value in network order
    a.emit(BPF_ALU | BPF_END | BPF_TO_BE, r2, 0, 0, 32);
    out.push_back(a.jumpIfNot(r2, ConnectRecord::port));
    for (int slot = key; slot < 0; slot += 8) a.zero64(fp, static_cast<std::int16_t>(slot));
    a.move(r1, r6);
    a.call(BPF_FUNC_get_netns_cookie);
    a.store64(fp, at(offsetof(ConnectRecord::Key, namespaceCookie)), r0);
    a.load32(r2, r6, offsetof(bpf_sock_ops, local_port));
    a.store32(fp, at(offsetof(ConnectRecord::Key, localPort)), r2);
    a.load32(r2, r6, offsetof(bpf_sock_ops, family));
    a.store32(fp, at(offsetof(ConnectRecord::Key, family)), r2);
    const auto notFour = a.jumpIfNot(r2, AF_INET);
    a.load32(r3, r6, offsetof(bpf_sock_ops, local_ip4));
    a.store32(fp, at(offsetof(ConnectRecord::Key, local)), r3);
    a.load32(r3, r6, offsetof(bpf_sock_ops, remote_ip4));
    a.store32(fp, at(offsetof(ConnectRecord::Key, remote)), r3);
    const auto stored = a.code.size();
    a.emit(BPF_JMP | BPF_JA, 0, 0, 0, 0);
    a.land(notFour);
    out.push_back(a.jumpIfNot(r2, AF_INET6));
    for (std::size_t word = 0; word < 4; ++word) {
        a.load32(r3, r6, offsetof(bpf_sock_ops, local_ip6) + 4 * word);
        a.store32(fp, at(offsetof(ConnectRecord::Key, local) + 4 * word), r3);
        a.load32(r3, r6, offsetof(bpf_sock_ops, remote_ip6) + 4 * word);
        a.store32(fp, at(offsetof(ConnectRecord::Key, remote) + 4 * word), r3);
    }
    a.land(stored);
    a.call(BPF_FUNC_get_current_pid_tgid);
    a.emit(BPF_ALU64 | BPF_RSH | BPF_K, r0, 0, 0, 32);
    a.store32(fp, static_cast<std::int16_t>(value), r0);
    a.loadMap(r1, map);
    a.move(r2, fp);
    a.add(r2, key);
    a.move(r3, fp);
    a.add(r3, value);
    a.moveImmediate(r4, BPF_ANY);
    a.call(BPF_FUNC_map_update_elem);
    for (const auto jump : out) a.land(jump);
    a.moveImmediate(r0, 1);  // let the socket operation go on
    a.exit();
    return a.code;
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
int hierarchyRoot() {
    if (const std::string mounted = unifiedHierarchy(); !mounted.empty()) {
        return ::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    Descriptor context(::fsopen("cgroup2", FSOPEN_CLOEXEC));
    if (context.fd < 0 || ::fsconfig(context.fd, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) return -1;
    Descriptor mount(::fsmount(context.fd, FSMOUNT_CLOEXEC, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOEXEC));
    if (mount.fd < 0) return -1;
    return ::openat(mount.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<ConnectRecord> ConnectRecord::open() {
    std::uint64_t cookie = 0;
    {
        Descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        socklen_t size = sizeof cookie;
        if (probe.fd < 0 || ::getsockopt(probe.fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0) return nullptr;
    }
    Descriptor cgroup(hierarchyRoot());
    if (cgroup.fd < 0) return nullptr;

    bpf_attr attributes{};
    attributes.map_type = BPF_MAP_TYPE_LRU_HASH;
    attributes.key_size = sizeof(Key);
    attributes.value_size = sizeof(std::uint32_t);
    attributes.max_entries = recordSize;
    std::strncpy(attributes.map_name, "nubra_connects", sizeof attributes.map_name - 1);
    Descriptor map(bpf(BPF_MAP_CREATE, attributes));
    if (map.fd < 0) return nullptr;

    const auto code = program(map.fd);
    attributes = {};
    attributes.prog_type = BPF_PROG_TYPE_SOCK_OPS;
    attributes.insns = reinterpret_cast<std::uint64_t>(code.data());
    attributes.insn_cnt = static_cast<std::uint32_t>(code.size());
    attributes.license = reinterpret_cast<std::uint64_t>("GPL");
    std::strncpy(attributes.prog_name, "nubra_connects", sizeof attributes.prog_name - 1);
    Descriptor program(bpf(BPF_PROG_LOAD, attributes));
    if (program.fd < 0) return nullptr;

    // A link, never a plain attachment: that would outlive the daemon.
    attributes = {};
    attributes.link_create.prog_fd = static_cast<std::uint32_t>(program.fd);
    attributes.link_create.target_fd = static_cast<std::uint32_t>(cgroup.fd);
    attributes.link_create.attach_type = BPF_CGROUP_SOCK_OPS;
    Descriptor link(bpf(BPF_LINK_CREATE, attributes));
    if (link.fd < 0) return nullptr;

    std::unique_ptr<ConnectRecord> record(new ConnectRecord());
    record->namespaceCookie_ = cookie;
    record->map_ = map.release();
    record->program_ = program.release();
    record->link_ = link.release();
    return record;
}

ConnectRecord::~ConnectRecord() {
    for (const int fd : {link_, program_, map_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<std::int32_t> ConnectRecord::take(const Key& key) {
    std::uint32_t pid = 0;
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(map_);
    attributes.key = reinterpret_cast<std::uint64_t>(&key);
    attributes.value = reinterpret_cast<std::uint64_t>(&pid);
    if (deleteOnLookup_) {
        if (bpf(BPF_MAP_LOOKUP_AND_DELETE_ELEM, attributes) == 0) return static_cast<std::int32_t>(pid);
        if (errno != EINVAL && errno != kernelNotSupported && errno != EOPNOTSUPP) return std::nullopt;
        deleteOnLookup_ = false;
    }
    if (bpf(BPF_MAP_LOOKUP_ELEM, attributes) != 0) return std::nullopt;
    bpf(BPF_MAP_DELETE_ELEM, attributes);
    return static_cast<std::int32_t>(pid);
}

std::optional<std::int32_t> ConnectRecord::take(const FlowTuple& flow) {
    if (flow.protocol != IPPROTO_TCP || flow.destinationPort != port) return std::nullopt;
    Key key{};
    key.namespaceCookie = namespaceCookie_;
    key.localPort = flow.sourcePort;
    if (flow.family == AF_INET) {
        key.family = AF_INET;
        std::memcpy(key.local, flow.source, 4);
        std::memcpy(key.remote, flow.destination, 4);
        if (const auto pid = take(key)) return pid;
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
