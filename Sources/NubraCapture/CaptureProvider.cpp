#include "CaptureProvider.hpp"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Firewall.hpp"
#include "GateProtocol.hpp"
#include "NetfilterQueue.hpp"
#include "SocketFlow.hpp"
#include "SocketOwners.hpp"
#include "SocketTable.hpp"

// Per user, how many of its flows wait for their first bytes. Lives on the
// event loop's thread; a ticket gives its place back when dropped.
class CaptureProvider::Waiting : public std::enable_shared_from_this<Waiting> {
public:
    explicit Waiting(std::size_t perUser) : perUser_(perUser) {}

    // A ticket, or nothing when the user has perUser flows waiting already.
    std::shared_ptr<void> admit(std::uint32_t uid) {
        const std::lock_guard lock(mutex_);
        auto& count = counts_[uid];
        if (count >= perUser_) return nullptr;
        ++count;
        return std::make_shared<Ticket>(shared_from_this(), uid);
    }

private:
    struct Ticket {
        Ticket(std::shared_ptr<Waiting> counts, std::uint32_t user) : waiting(std::move(counts)), uid(user) {}
        ~Ticket() { waiting->leave(uid); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        std::shared_ptr<Waiting> waiting;
        std::uint32_t uid;
    };

    void leave(std::uint32_t uid) {
        const std::lock_guard lock(mutex_);
        if (const auto found = counts_.find(uid); found != counts_.end() && --found->second == 0) counts_.erase(found);
    }

    std::size_t perUser_;
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::size_t> counts_;
};

std::optional<FlowTuple> flowOf(ByteView packet) {
    FlowTuple flow;
    std::size_t transport = 0;
    if (packet.size() >= 20 && packet[0] >> 4 == 4) {
        flow.family = AF_INET;
        transport = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        flow.protocol = packet[9];
        std::memcpy(flow.source, &packet[12], 4);
        std::memcpy(flow.destination, &packet[16], 4);
    } else if (packet.size() >= 40 && packet[0] >> 4 == 6) {
        flow.family = AF_INET6;
        transport = 40;
        flow.protocol = packet[6];
        std::memcpy(flow.source, &packet[8], 16);
        std::memcpy(flow.destination, &packet[24], 16);
    } else {
        return std::nullopt;
    }
    if (flow.protocol != IPPROTO_TCP && flow.protocol != IPPROTO_UDP) return std::nullopt;
    if (packet.size() < transport + 4) return std::nullopt;
    flow.sourcePort = static_cast<std::uint16_t>(packet[transport] << 8 | packet[transport + 1]);
    flow.destinationPort = static_cast<std::uint16_t>(packet[transport + 2] << 8 | packet[transport + 3]);
    return flow;
}

CaptureProvider::CaptureProvider(asio::io_context& io, CapturedConnection::Settings relay)
    : listener_(io), relay_(relay) {}

CaptureProvider::~CaptureProvider() {
    // The event loop has ended: nothing else touches the listeners now.
    stopQueue();
    firewall_.reset();
}

bool CaptureProvider::isCaught(const CaptureRules& rules, const FlowTuple& flow,
                               const std::function<Program()>& identity) {
    if (flow.destinationPort != CaptureRules::securePort) return false;
    if (flow.goesToLoopback()) return false;
    const Program program = identity();
    return rules.catches(program.company, program.program, program.process);
}

std::optional<std::uint32_t> CaptureProvider::decide(std::uint32_t mark, ByteView packet) {
    const auto flow = flowOf(packet);
    if (!flow) return std::nullopt;
    if (!isCaught(rules_, *flow, [&] { return owners_->program(*flow); })) return std::nullopt;
    if (flow->protocol == IPPROTO_TCP) {
        // Without its socket no listener would take it: declined.
        const auto inode = owners_->socketOf(*flow);
        if (!inode) return std::nullopt;
        noteCaught(*flow, *inode);
    }
    return mark | captureMark;
}

namespace {

// A flow's addresses as a key: family, protocol, both addresses and ports.
std::string keyOf(const FlowTuple& flow) {
    std::string key(reinterpret_cast<const char*>(&flow.family), sizeof flow.family);
    key.append(reinterpret_cast<const char*>(flow.source), sizeof flow.source);
    key.append(reinterpret_cast<const char*>(flow.destination), sizeof flow.destination);
    key.append(reinterpret_cast<const char*>(&flow.sourcePort), sizeof flow.sourcePort);
    key.append(reinterpret_cast<const char*>(&flow.destinationPort), sizeof flow.destinationPort);
    return key;
}

} // namespace

void CaptureProvider::noteCaught(const FlowTuple& flow, std::uint64_t inode) {
    // Flows caught but never taken (their app gave up first) are forgotten
    // wholesale past this many; one taken later is then reset once.
    constexpr std::size_t limit = 65536;
    const std::lock_guard lock(caughtMutex_);
    if (caught_.size() >= limit) caught_.clear();
    caught_[keyOf(flow)] = inode;
}

std::optional<std::uint64_t> CaptureProvider::caughtInode(const FlowTuple& flow) {
    const std::lock_guard lock(caughtMutex_);
    const auto found = caught_.find(keyOf(flow));
    if (found == caught_.end()) return std::nullopt;
    return found->second;
}

NetfilterQueue::Verdict CaptureProvider::verdict(std::uint32_t mark, ByteView packet) {
    if (!(mark & againMark)) return {decide(mark, packet)};
    const std::uint32_t kept = mark & ~againMark;
    const auto flow = flowOf(packet);
    if (!flow) return {kept};
    const auto noted = caughtInode(*flow);
    if (noted && noted == owners_->socketOf(*flow)) return {kept | captureMark}; // a retransmission
    (void)queueConntrack_->forget(*flow);                                        // already gone: nothing to forget
    return {kept, true};
}

bool CaptureProvider::wasCaught(const FlowTuple& flow, std::uint64_t inode) {
    const std::lock_guard lock(caughtMutex_);
    const auto found = caught_.find(keyOf(flow));
    if (found == caught_.end()) return false;
    const bool same = found->second == inode;
    caught_.erase(found);
    return same;
}

std::optional<CaptureError> CaptureProvider::start(const CaptureRules::Configuration* configuration, Startup startup) {
    rules_ = CaptureRules(configuration);
    startup_ = std::move(startup);

    if (!listener_.open()) return CaptureError::listenerUnavailable;

    table_ = std::make_unique<SocketTable>();
    if (!table_->isOpen()) return CaptureError::socketTableUnavailable;
    // The identities of new programs are learnt on a thread of their own,
    // started only once the privileges are given up: capabilities belong to
    // each thread, and a thread started before would keep them.
    owners_ = std::make_unique<SocketOwners>(true, false);
    if (!owners_->isOpen()) return CaptureError::socketTableUnavailable;
    if (startup_.dropPrivileges && !startup_.dropPrivileges()) return CaptureError::privilegesKept;
    owners_->learn();
    queueConntrack_ = std::make_unique<Conntrack>();
    if (!queueConntrack_->isOpen()) return CaptureError::firewallUnavailable;
    queue_ = NetfilterQueue::open(
        firstQueue, 64, [this](const NetfilterQueue::Packet& packet) { return verdict(packet.mark, packet.payload); });
    if (!queue_) return CaptureError::queueUnavailable;
    firewall_ = Firewall::install({listener_.port(), queue_->number(), captureMark, againMark});
    if (!firewall_) return CaptureError::firewallUnavailable;

    conntrack_ = std::make_shared<Conntrack>();
    if (!conntrack_->isOpen()) return CaptureError::firewallUnavailable;
    waiting_ = std::make_shared<Waiting>(waitingPerUser);
    relay_.gateIsTrusted = [this] { return gateIsTrusted(); };
    queueThread_ = std::thread([this] { queue_->run(queueStopping_); });
    listener_.start([this](GateConnection::Executor strand, asio::ip::tcp::socket socket) {
        take(std::move(strand), std::move(socket));
    });
    return std::nullopt;
}

namespace {

// A connection that is not to be served: reset at once.
void refuse(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

FlowTuple tupleOf(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
    FlowTuple flow;
    flow.protocol = IPPROTO_TCP;
    const auto put = [&flow](const asio::ip::address& address, std::uint8_t* to) {
        if (address.is_v4()) {
            const auto bytes = address.to_v4().to_bytes();
            std::memcpy(to, bytes.data(), bytes.size());
        } else {
            const auto bytes = address.to_v6().to_bytes();
            std::memcpy(to, bytes.data(), bytes.size());
        }
    };
    flow.family = local.address().is_v4() ? AF_INET : AF_INET6;
    put(local.address(), flow.source);
    put(remote.address(), flow.destination);
    flow.sourcePort = local.port();
    flow.destinationPort = remote.port();
    return flow;
}

} // namespace

void CaptureProvider::take(GateConnection::Executor strand, asio::ip::tcp::socket socket) {
    // The rules redirect only new flows to port 443 off the loopback: a
    // connection without that record came to the port directly.
    const auto original = SocketFlow::originalDestination(socket);
    if (!original || original->port() != CaptureRules::securePort || original->address().is_loopback() ||
        (original->address().is_v6() && original->address().to_v6().is_v4_mapped())) {
        return refuse(socket);
    }
    std::error_code error;
    const auto app = socket.remote_endpoint(error);
    if (error || app.address().is_v4() != original->address().is_v4()) return refuse(socket);
    const FlowTuple tuple = tupleOf(app, *original);
    // A reset flow's redirect is forgotten at once, so that the next
    // connection on the same addresses is asked about afresh.
    const auto reset = [this, &socket, &tuple] {
        refuse(socket);
        (void)conntrack_->forget(tuple); // already gone: nothing to forget
    };
    // The app's own socket tells whose flow it is, and whether it is the
    // one the rules caught.
    const auto owner = table_->find(tuple);
    if (!owner || !wasCaught(tuple, owner->inode)) return reset();
    auto ticket = waiting_->admit(owner->uid);
    if (!ticket) return reset();
    auto flow = std::make_shared<SocketFlow>(std::move(socket));
    flow->onReset([conntrack = conntrack_, tuple] { (void)conntrack->forget(tuple); });
    CapturedConnection::make(std::move(strand), std::move(flow), original->address().to_string(), relay_,
                             std::move(ticket))
        ->start();
}

bool CaptureProvider::gateIsTrusted() {
    const auto listener = table_->loopbackListener(relay_.gate.port());
    std::string verdict;
    if (!listener.answered) {
        verdict = "gate unverified: the socket table gave no answer";
    } else if (!listener.socket) {
        verdict = "gate unverified: nothing listens on its port";
    } else if (listener.socket->uid != startup_.gateUser) {
        verdict = "gate refused: its port is held by user " + std::to_string(listener.socket->uid);
    }
    // One line for each change of the answer, none per flow.
    if (verdict != gateVerdict_) {
        gateVerdict_ = verdict;
        if (startup_.log) {
            startup_.log(verdict.empty() ? "gate verified: user " + std::to_string(startup_.gateUser) : verdict);
        }
    }
    return verdict.empty();
}

void CaptureProvider::stopQueue() {
    // The offers end first, so that the queue's last packets are answered.
    if (firewall_) firewall_->stopOffering();
    queueStopping_ = true;
    if (queueThread_.joinable()) queueThread_.join();
    queue_.reset();
}

void CaptureProvider::stop() {
    stopQueue();
    listener_.stop();
}
