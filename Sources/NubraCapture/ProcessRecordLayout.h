/* What the kernel programs of the record of connects (ProcessRecord.bpf.c)
 * and the daemon (ProcessRecord.cpp) share: the layout of the maps' keys and
 * values and of the events. Plain C, for both compilers. */
#ifndef NUBRA_PROCESS_RECORD_LAYOUT_H
#define NUBRA_PROCESS_RECORD_LAYOUT_H

#include <linux/types.h>

/* The only remote port whose connects are recorded. */
#define NUBRA_RECORD_PORT 443
#define NUBRA_RECORD_SIZE 65536        /* connects noted at once: bursts of many thousands fit */
#define NUBRA_IMAGES_SIZE 65536        /* processes whose image is known */
#define NUBRA_EVENTS_SIZE (256 * 1024) /* the event ring: a power of two, whole pages */

/* A flow as its own socket sees it, with the network namespace it lives in. */
struct nubra_flow_key {
    __u64 namespaceCookie;
    __u32 family;
    __u32 localPort; /* host order */
    __u32 local[4];  /* network order; IPv4 in the first word */
    __u32 remote[4];
};

/* Who connected: the process and the program image it ran then (0: its
 * start was not seen). */
struct nubra_connect {
    __u32 process;
    __u32 unused;
    __u64 image;
};

/* A program start (image: a stamp unique to it; cgroup: the v2 cgroup it
 * starts in) or a process end (image 0, cgroup 0). */
struct nubra_event {
    __u32 process;
    __u32 unused;
    __u64 image;
    __u64 cgroup;
};

#endif
