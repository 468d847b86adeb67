#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    };
    static constexpr const char* table = "nubra_capture";
    static constexpr const char* chain = "NUBRA_CAPTURE";

    // Nothing when the rules cannot be put in (what did go in is removed).
    static std::unique_ptr<Firewall> install(const Settings& settings);
    ~Firewall(); // removes every rule it put in
    // No more new flows are offered; those already redirected keep their
    // translation (it lives in the nat chain) until the table goes.
    void stopOffering();
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

private:
    Firewall() = default;
    bool run(const std::string& commands);
    static void removeQueueChains();

    nft_ctx* context_ = nullptr;
    bool usesIptables_ = false;
    bool offering_ = false;
};
