#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "CaptureRules.hpp"
#include "CapturedConnection.hpp"
#include "FlowListener.hpp"
#include "Program.hpp"

class Firewall;
class NetfilterQueue;
class SocketOwners;
struct FlowTuple;

// Why the daemon could not start; main turns these into words.
enum class CaptureError {
    unreadableConfiguration,
    missingCapabilities,
    listenerUnavailable,
    queueUnavailable,
    firewallUnavailable,
    privilegesKept
};
const char* word(CaptureError error);

// Offers every new outbound flow to port 443 off the loopback to the rules:
// caught TCP flows are redirected to the daemon's listener and relayed to the
// gate by a CapturedConnection; caught UDP flows are refused; all others go
// on untouched, without passing through the daemon.
class CaptureProvider {
public:
    // The capture bit of the packet mark; no other bit is ever changed.
    static constexpr std::uint32_t captureMark = 0x00200000;
    static constexpr std::uint16_t firstQueue = 18887;

    explicit CaptureProvider(asio::io_context& io,
                             CapturedConnection::Settings relay = CapturedConnection::Settings::standard());
    ~CaptureProvider();
    CaptureProvider(const CaptureProvider&) = delete;
    CaptureProvider& operator=(const CaptureProvider&) = delete;

    // Reads the rules, opens the listener, the socket-owner lookup (with its
    // record of connects), then calls `dropPrivileges` (when given), and only
    // when it succeeds opens the queue and puts the packet rules in. Nothing
    // on success.
    std::optional<CaptureError> start(const CaptureRules::Configuration* configuration,
                                      const std::function<bool()>& dropPrivileges = {});
    // Stops taking flows: no new flow is offered any more; the listeners
    // close once the flows caught before that have arrived, and flows in
    // flight go on. The rest of the rules goes with the provider. Called
    // while the event loop runs.
    void stop();

    // The decision for one flow's destination; `identity` is asked only when
    // the destination qualifies.
    static bool isCaught(const CaptureRules& rules, const std::string& host, const std::string& port,
                         const std::function<Program()>& identity);
    // The decision for a queued first packet: its new mark, or nothing.
    std::optional<std::uint32_t> decide(std::uint32_t mark, ByteView packet);

private:
    void stopQueue();

    FlowListener listener_;
    CapturedConnection::Settings relay_;
    CaptureRules rules_;
    std::unique_ptr<NetfilterQueue> queue_;
    std::unique_ptr<SocketOwners> owners_;
    std::unique_ptr<Firewall> firewall_;
    std::atomic<bool> queueStopping_{false};
    std::thread queueThread_;
};

// Parses a packet's addresses; nothing for what is neither TCP nor UDP over
// IPv4 or IPv6.
std::optional<FlowTuple> flowOf(ByteView packet);
