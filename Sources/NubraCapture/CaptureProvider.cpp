#include "CaptureProvider.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "Firewall.hpp"
#include "NetfilterQueue.hpp"
#include "SocketFlow.hpp"
#include "SocketOwners.hpp"

const char* word(CaptureError error) {
    switch (error) {
    case CaptureError::unreadableConfiguration:
        return "unreadable_configuration";
    case CaptureError::missingCapabilities:
        return "missing_capabilities";
    case CaptureError::listenerUnavailable:
        return "listener_unavailable";
    case CaptureError::queueUnavailable:
        return "queue_unavailable";
    case CaptureError::firewallUnavailable:
        return "firewall_unavailable";
    case CaptureError::privilegesKept:
        return "failed";
    }
    return "failed";
}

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

bool CaptureProvider::isCaught(const CaptureRules& rules, const std::string& host, const std::string& port,
                               const std::function<Program()>& identity) {
    if (port != std::to_string(CaptureRules::securePort)) return false;
    if (host.rfind("127.", 0) == 0) return false;
    if (host == "::1") return false;
    const Program program = identity();
    return rules.catches(program.company, program.program, program.process);
}

std::optional<std::uint32_t> CaptureProvider::decide(std::uint32_t mark, ByteView packet) {
    const auto flow = flowOf(packet);
    if (!flow) return std::nullopt;
    char host[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(flow->family, flow->destination, host, sizeof host)) return std::nullopt;
    const bool caught =
        isCaught(rules_, host, std::to_string(flow->destinationPort), [&] { return owners_->program(*flow); });
    if (!caught) return std::nullopt;
    return mark | captureMark;
}

std::optional<CaptureError> CaptureProvider::start(const CaptureRules::Configuration* configuration,
                                                   const std::function<bool()>& dropPrivileges) {
    rules_ = CaptureRules(configuration);

    if (!listener_.open()) return CaptureError::listenerUnavailable;

    owners_ = std::make_unique<SocketOwners>();
    if (!owners_->isOpen()) return CaptureError::queueUnavailable;
    if (dropPrivileges && !dropPrivileges()) return CaptureError::privilegesKept;
    queue_ = NetfilterQueue::open(
        firstQueue, 64, [this](const NetfilterQueue::Packet& packet) { return decide(packet.mark, packet.payload); });
    if (!queue_) return CaptureError::queueUnavailable;
    firewall_ = Firewall::install({listener_.port(), queue_->number(), captureMark});
    if (!firewall_) return CaptureError::firewallUnavailable;

    queueThread_ = std::thread([this] { queue_->run(queueStopping_); });
    listener_.start([this](GateConnection::Executor strand, asio::ip::tcp::socket socket) {
        std::string address = SocketFlow::originalDestination(socket);
        auto flow = std::make_shared<SocketFlow>(std::move(socket));
        CapturedConnection::make(std::move(strand), std::move(flow), std::move(address), relay_)->start();
    });
    return std::nullopt;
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
