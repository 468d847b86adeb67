#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FlowTuple.hpp"
#include "Support/FileDescriptor.hpp"

struct nft_ctx;

// The daemon's packet rules in the current network namespace: one nftables
// table of its own, created with the owner flag so that the kernel removes
// it when the daemon dies, and the queue rules (put in through iptables-nft
// in a chain of their own when this kernel's nftables lacks the queue
// expression).
class Firewall {
public:
    struct Settings {
        std::uint16_t listenerPort; // caught TCP flows are redirected here
        std::uint16_t queue;        // the first packet of each new flow waits here
        std::uint32_t mark;         // the capture bit
        // Set on a SYN offered again: one on a connection already tracked
        // and redirected (a retransmission, or a new socket on the addresses
        // of an older caught flow that never finished).
        std::uint32_t again;
    };
    static constexpr const char* table = "nubra_capture";
    static constexpr const char* chain = "NUBRA_CAPTURE";

    // Nothing when the rules cannot be put in (what did go in is removed).
    [[nodiscard]] static std::unique_ptr<Firewall> install(const Settings& settings);
    ~Firewall(); // removes every rule it put in
    // No more new flows are offered; those already redirected keep their
    // translation (it lives in the nat chain) until the table goes.
    void stopOffering();
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

private:
    Firewall() = default;
    // True when nft took the commands; removals that fail leave nothing to do.
    bool run(const std::string& commands);
    static void removeQueueChains();
    // The ip and ip6 mangle tables, when they hold nothing any more.
    void removeEmptyMangleTables();

    nft_ctx* context_ = nullptr;
    bool usesIptables_ = false;
    bool offering_ = false;
};

// The kernel's connection tracking (ctnetlink), which holds the redirect of
// every caught flow. A flow the daemon resets must be forgotten there: its
// entry would otherwise linger for seconds, and a new connection that the
// kernel gives the same addresses and port would follow the old redirect to
// the daemon without ever being asked about.
class Conntrack {
public:
    Conntrack();
    Conntrack(const Conntrack&) = delete;
    Conntrack& operator=(const Conntrack&) = delete;

    [[nodiscard]] bool isOpen() const { return netlink_.valid(); }
    // Removes the tracked TCP connection whose original direction is
    // `flow` (source: the app's side). False when the kernel held none or
    // could not be asked.
    [[nodiscard]] bool forget(const FlowTuple& flow);

private:
    support::FileDescriptor netlink_;
    std::uint32_t sequence_ = 0;
};
