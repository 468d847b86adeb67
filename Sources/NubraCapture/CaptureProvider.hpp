#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "CaptureRules.hpp"
#include "CapturedConnection.hpp"
#include "FlowListener.hpp"
#include "NetfilterQueue.hpp"
#include "Program.hpp"

#include "FlowTuple.hpp"

class Conntrack;
class Firewall;
class SocketOwners;
class SocketTable;

// Why the daemon could not start; main turns these into words.
enum class CaptureError {
    unreadableConfiguration,
    missingCapabilities,
    listenerUnavailable,
    socketTableUnavailable,
    queueUnavailable,
    firewallUnavailable,
    privilegesKept
};

// Offers every new outbound flow to port 443 off the loopback to the rules:
// caught TCP flows are redirected to the daemon's listener and relayed to the
// gate by a CapturedConnection; caught UDP flows are refused; all others go
// on untouched, without passing through the daemon.
class CaptureProvider {
public:
    // The capture bit of the packet mark; no other bit is ever changed.
    static constexpr std::uint32_t captureMark = 0x00200000;
    // Set by the rules on a SYN offered again (see Firewall::Settings);
    // never left on a packet.
    static constexpr std::uint32_t againMark = 0x00400000;
    static constexpr std::uint16_t firstQueue = 18887;
    // Flows of one user that may wait for their first bytes at once; more
    // are closed as they come.
    static constexpr std::size_t waitingPerUser = 512;

    // What the daemon is started with besides the rules.
    struct Startup {
        // Who must own the socket listening on the gate's address.
        std::uint32_t gateUser = 0;
        // Called once the record of connects is in place and before any
        // flow is offered (nothing: not called); false stops the start.
        std::function<bool()> dropPrivileges;
        // The system log, for the few lines that are not per flow.
        std::function<void(const std::string&)> log;
    };

    explicit CaptureProvider(asio::io_context& io,
                             CapturedConnection::Settings relay = CapturedConnection::Settings::standard());
    ~CaptureProvider();
    CaptureProvider(const CaptureProvider&) = delete;
    CaptureProvider& operator=(const CaptureProvider&) = delete;

    // Reads the rules, opens the listener, the socket tables and the
    // socket-owner lookup (with its record of connects), then calls
    // `dropPrivileges` (when given), and only when it succeeds opens the
    // queue and puts the packet rules in. Nothing on success.
    [[nodiscard]] std::optional<CaptureError> start(const CaptureRules::Configuration* configuration, Startup startup);
    // Stops taking flows: no new flow is offered any more; the listeners
    // close once the flows caught before that have arrived, and flows in
    // flight go on. The rest of the rules goes with the provider. Called
    // while the event loop runs.
    void stop();

    // The decision for one flow's destination (port 443, not a loopback
    // address); `identity` is asked only when the destination qualifies.
    [[nodiscard]] static bool isCaught(const CaptureRules& rules, const FlowTuple& flow,
                                       const std::function<Program()>& identity);
    // The decision for a queued first packet: its new mark, or nothing.
    [[nodiscard]] std::optional<std::uint32_t> decide(std::uint32_t mark, ByteView packet);
    // The verdict for a queued packet: a SYN offered again passes when it is
    // the retransmission of a caught flow's, and is dropped (its tracking
    // forgotten, so that the app's next try is asked about afresh) when a
    // new socket inherited an older flow's redirect; any other packet is
    // decided.
    [[nodiscard]] NetfilterQueue::Verdict verdict(std::uint32_t mark, ByteView packet);

private:
    void stopQueue();
    // Takes a connection from the listener: only one the rules redirected,
    // and only while its user has fewer than waitingPerUser flows waiting.
    void take(GateConnection::Executor strand, asio::ip::tcp::socket socket);
    // Whether the gate's listening socket belongs to the gate's user; logs
    // each change of the answer.
    [[nodiscard]] bool gateIsTrusted();

    class Waiting; // the per-user count of flows waiting for first bytes

    // The flows the queue caught, by their addresses, each with the inode
    // of the app socket that was asked about: the listener takes a flow
    // only when it is that very socket's. A new connection that the kernel
    // gives the addresses of an older caught one that never finished (its
    // connection tracking, and so its redirect, still alive) reaches the
    // listener unasked; it is reset and its tracking forgotten.
    void noteCaught(const FlowTuple& flow, std::uint64_t inode);
    [[nodiscard]] bool wasCaught(const FlowTuple& flow, std::uint64_t inode);
    // The inode noted for these addresses, left in place; nothing when none.
    [[nodiscard]] std::optional<std::uint64_t> caughtInode(const FlowTuple& flow);
    std::mutex caughtMutex_;
    std::unordered_map<std::string, std::uint64_t> caught_;

    FlowListener listener_;
    CapturedConnection::Settings relay_;
    CaptureRules rules_;
    std::unique_ptr<NetfilterQueue> queue_;
    std::unique_ptr<SocketOwners> owners_;
    std::unique_ptr<SocketTable> table_;        // the event loop's own
    std::shared_ptr<Conntrack> conntrack_;      // the event loop's own
    std::unique_ptr<Conntrack> queueConntrack_; // the queue thread's own
    std::shared_ptr<Waiting> waiting_;
    Startup startup_;
    std::string gateVerdict_; // the last gate line logged
    std::unique_ptr<Firewall> firewall_;
    std::atomic<bool> queueStopping_{false};
    std::thread queueThread_;
};

// Parses a packet's addresses; nothing for what is neither TCP nor UDP over
// IPv4 or IPv6.
[[nodiscard]] std::optional<FlowTuple> flowOf(ByteView packet);
