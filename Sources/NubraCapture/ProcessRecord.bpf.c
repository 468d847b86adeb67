/* The kernel side of the record of connects, built with clang -target bpf
 * and loaded by ProcessRecord.cpp through libbpf:
 * - at connect() of an IPv4 or IPv6 socket, in the connecting process:
 *   nubra_starting[socket cookie] = {the process, its image};
 * - on the socket operations, just before the SYN of a flow to port 443
 *   leaves (where Linux 6.1 tells no process; the note travels by cookie):
 *   nubra_connects[the flow's addresses and namespace] = that note;
 * - at every program start: nubra_images[process] = a stamp of this start,
 *   and an event (with the cgroup it starts in); at every process end: the
 *   image forgotten, and an event. */
#include <linux/bpf.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "ProcessRecordLayout.h"

char LICENSE[] SEC("license") = "GPL";

/* The address families as <sys/socket.h> numbers them (the C library's
 * headers do not build for this target). */
#define AF_INET 2
#define AF_INET6 10

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, NUBRA_RECORD_SIZE);
    __type(key, struct nubra_flow_key);
    __type(value, struct nubra_connect);
} nubra_connects SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, NUBRA_IMAGES_SIZE);
    __type(key, __u32);
    __type(value, __u64);
} nubra_images SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, NUBRA_RECORD_SIZE);
    __type(key, __u64);
    __type(value, struct nubra_connect);
} nubra_starting SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, NUBRA_EVENTS_SIZE);
} nubra_events SEC(".maps");

/* The connecting process, noted under the socket's cookie (before the source
 * port is chosen). */
static __always_inline int noteStart(void* context) {
    const __u32 process = bpf_get_current_pid_tgid() >> 32;
    struct nubra_connect value = {.process = process};
    const __u64* image = bpf_map_lookup_elem(&nubra_images, &process);
    if (image) value.image = *image;
    __u64 cookie = bpf_get_socket_cookie(context);
    bpf_map_update_elem(&nubra_starting, &cookie, &value, BPF_ANY);
    return 1; /* let the connect go on */
}

SEC("cgroup/connect4")
int nubra_start4(struct bpf_sock_addr* context) {
    return noteStart(context);
}

SEC("cgroup/connect6")
int nubra_start6(struct bpf_sock_addr* context) {
    return noteStart(context);
}

SEC("sockops")
int nubra_connect(struct bpf_sock_ops* context) {
    if (context->op != BPF_SOCK_OPS_TCP_CONNECT_CB) return 1;
    if (bpf_ntohl(context->remote_port) != NUBRA_RECORD_PORT) return 1;
    struct nubra_flow_key key;
    __builtin_memset(&key, 0, sizeof key);
    key.namespaceCookie = bpf_get_netns_cookie(context);
    key.localPort = context->local_port;
    key.family = context->family;
    if (key.family == AF_INET) {
        key.local[0] = context->local_ip4;
        key.remote[0] = context->remote_ip4;
    } else if (key.family == AF_INET6) {
        key.local[0] = context->local_ip6[0];
        key.local[1] = context->local_ip6[1];
        key.local[2] = context->local_ip6[2];
        key.local[3] = context->local_ip6[3];
        key.remote[0] = context->remote_ip6[0];
        key.remote[1] = context->remote_ip6[1];
        key.remote[2] = context->remote_ip6[2];
        key.remote[3] = context->remote_ip6[3];
    } else {
        return 1;
    }
    __u64 cookie = bpf_get_socket_cookie(context);
    const struct nubra_connect* noted = bpf_map_lookup_elem(&nubra_starting, &cookie);
    if (!noted) {
        /* A connect that was not seen starting (its note could not be kept):
         * an older note under the same addresses, of a flow whose SYN was
         * never asked about, must not name this one's owner. */
        bpf_map_delete_elem(&nubra_connects, &key);
        return 1;
    }
    const struct nubra_connect value = *noted;
    bpf_map_update_elem(&nubra_connects, &key, &value, BPF_ANY);
    bpf_map_delete_elem(&nubra_starting, &cookie);
    return 1; /* let the socket operation go on */
}

SEC("raw_tracepoint/sched_process_exec")
int nubra_exec(void* context) {
    (void)context;
    __u32 process = bpf_get_current_pid_tgid() >> 32;
    __u64 stamp = bpf_ktime_get_ns();
    bpf_map_update_elem(&nubra_images, &process, &stamp, BPF_ANY);
    struct nubra_event event = {.process = process, .image = stamp, .cgroup = bpf_get_current_cgroup_id()};
    bpf_ringbuf_output(&nubra_events, &event, sizeof event, 0);
    return 0;
}

SEC("raw_tracepoint/sched_process_exit")
int nubra_exit(void* context) {
    (void)context;
    const __u64 id = bpf_get_current_pid_tgid();
    __u32 process = id >> 32;
    if ((__u32)id != process) return 0; /* a thread other than the main one */
    bpf_map_delete_elem(&nubra_images, &process);
    struct nubra_event event = {.process = process, .image = 0, .cgroup = 0};
    bpf_ringbuf_output(&nubra_events, &event, sizeof event, 0);
    return 0;
}
