#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Bytes.hpp"

struct nfq_handle;
struct nfq_q_handle;

// The kernel's packet queue (libnetfilter_queue): the first packet of each
// new flow waits here until the daemon gives its verdict: accepted, with a
// new mark or without, or dropped.
class NetfilterQueue {
public:
    struct Packet {
        std::uint32_t mark;
        ByteView payload; // the IP header and what follows it
    };
    struct Verdict {
        std::optional<std::uint32_t> mark; // the packet's new mark; nothing: unchanged
        bool drop = false;                 // the packet goes no further
    };
    using Decide = std::function<Verdict(const Packet&)>;

    // Binds the first free queue number from `first` on; nothing when none
    // of `attempts` numbers could be bound.
    [[nodiscard]] static std::unique_ptr<NetfilterQueue> open(std::uint16_t first, int attempts, Decide decide);
    ~NetfilterQueue();
    NetfilterQueue(const NetfilterQueue&) = delete;
    NetfilterQueue& operator=(const NetfilterQueue&) = delete;

    std::uint16_t number() const { return number_; }
    // Serves packets until `stop` is set (checked at least every 100 ms),
    // then answers those already waiting.
    void run(const std::atomic<bool>& stop);

private:
    NetfilterQueue() = default;
    static int onPacket(nfq_q_handle* queue, struct nfgenmsg*, struct nfq_data* data, void* self);

    nfq_handle* handle_ = nullptr;
    nfq_q_handle* queue_ = nullptr;
    std::uint16_t number_ = 0;
    Decide decide_;
};
