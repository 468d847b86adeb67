#include "NetfilterQueue.hpp"

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

std::unique_ptr<NetfilterQueue> NetfilterQueue::open(std::uint16_t first, int attempts, Decide decide) {
    std::unique_ptr<NetfilterQueue> queue(new NetfilterQueue());
    queue->decide_ = std::move(decide);
    queue->handle_ = nfq_open();
    if (!queue->handle_) return nullptr;
    for (int i = 0; i < attempts && !queue->queue_; ++i) {
        const auto number = static_cast<std::uint16_t>(first + i);
        queue->queue_ = nfq_create_queue(queue->handle_, number, &NetfilterQueue::onPacket, queue.get());
        if (queue->queue_) queue->number_ = number;
    }
    if (!queue->queue_) return nullptr;
    // The headers are enough to decide.
    if (nfq_set_mode(queue->queue_, NFQNL_COPY_PACKET, 128) < 0) return nullptr;
    if (nfq_set_queue_maxlen(queue->queue_, 8192) < 0) return nullptr;
    // Room for bursts of new flows; the size the kernel grants (it may give
    // less than asked, never nothing).
    if (nfnl_rcvbufsiz(nfq_nfnlh(queue->handle_), 4 * 1024 * 1024) == 0) return nullptr;
    // Blocking reads that give up every 100 ms, so that `run` sees a stop:
    // without the timeout it could wait for ever.
    const timeval timeout{0, 100000};
    if (::setsockopt(nfq_fd(queue->handle_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return nullptr;
    return queue;
}

NetfilterQueue::~NetfilterQueue() {
    if (queue_) nfq_destroy_queue(queue_);
    if (handle_) nfq_close(handle_);
}

int NetfilterQueue::onPacket(nfq_q_handle* queue, struct nfgenmsg*, struct nfq_data* data, void* context) {
    auto* self = static_cast<NetfilterQueue*>(context);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header) return 0;
    const std::uint32_t id = ntohl(header->packet_id);
    unsigned char* payload = nullptr;
    const int length = nfq_get_payload(data, &payload);
    const std::uint32_t mark = nfq_get_nfmark(data);
    Verdict verdict;
    if (length > 0) verdict = self->decide_(Packet{mark, ByteView(payload, static_cast<std::size_t>(length))});
    if (verdict.drop) return nfq_set_verdict(queue, id, NF_DROP, 0, nullptr);
    if (verdict.mark) return nfq_set_verdict2(queue, id, NF_ACCEPT, *verdict.mark, 0, nullptr);
    return nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr);
}

void NetfilterQueue::run(const std::atomic<bool>& stop) {
    const int fd = nfq_fd(handle_);
    // Blocking reads that give up every 100 ms (set at open) to look at
    // `stop`: a packet wakes the loop at once, with one system call per packet.
    alignas(8) char buffer[65536];
    for (;;) {
        const bool last = stop.load();
        const auto n = ::recv(fd, buffer, sizeof buffer, last ? MSG_DONTWAIT : 0);
        if (n >= 0) {
            // A message it cannot take apart is dropped; the packets it
            // named pass unchanged after the queue's bypass.
            (void)nfq_handle_packet(handle_, buffer, static_cast<int>(n));
            continue; // after `stop`, until nothing is left waiting
        }
        // A timeout, an interruption, or ENOBUFS after an overrun: go on.
        if (last) return;
    }
}
