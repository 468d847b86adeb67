#include "SocketTable.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/rtnetlink.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <cstring>

namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

Request request(std::uint16_t flags, std::uint32_t sequence, int family, int protocol, std::uint32_t states) {
    Request message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = flags;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = states;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

// Whether an IPv6 socket also takes IPv4: its INET_DIAG_SKV6ONLY attribute
// says so; without the attribute it is taken to.
bool takesIpv4(const nlmsghdr* header, const inet_diag_msg* diag) {
    auto length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
    for (auto* attribute = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) == 0;
        }
    }
    return true;
}

// Whether a listener bound to this address takes connections to 127.0.0.1.
bool takesLoopback(const nlmsghdr* header, const inet_diag_msg* diag) {
    const auto* address = reinterpret_cast<const std::uint8_t*>(diag->id.idiag_src);
    if (diag->idiag_family == AF_INET) {
        const std::uint8_t any[4] = {0, 0, 0, 0}, loopback[4] = {127, 0, 0, 1};
        return std::memcmp(address, any, 4) == 0 || std::memcmp(address, loopback, 4) == 0;
    }
    if (!takesIpv4(header, diag)) return false;
    const std::uint8_t any[16] = {}, mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    return std::memcmp(address, any, 16) == 0 || std::memcmp(address, mapped, 16) == 0;
}

} // namespace

SocketTable::SocketTable() {
    netlink_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    // A table that could keep its asker waiting without bound is no table.
    const timeval timeout{0, 200000};
    if (netlink_ && ::setsockopt(netlink_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        netlink_.reset();
    }
}

bool SocketTable::ask(const void* message, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(netlink_.get(), message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
}

std::optional<SocketTable::Socket> SocketTable::find(const FlowTuple& flow) {
    if (!netlink_) return std::nullopt;
    auto message = request(NLM_F_REQUEST, ++sequence_, flow.family, flow.protocol, ~0u);
    const std::size_t width = flow.family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, flow.source, width);
    std::memcpy(message.request.id.idiag_dst, flow.destination, width);
    message.request.id.idiag_sport = htons(flow.sourcePort);
    message.request.id.idiag_dport = htons(flow.destinationPort);
    if (!ask(&message, sizeof message)) return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const auto n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        auto remaining = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence_) continue; // a late answer to an earlier question
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                return Socket{diag->idiag_uid, diag->idiag_inode};
            }
        }
    }
}

std::optional<std::vector<SocketTable::Socket>> SocketTable::loopbackListeners(std::uint16_t port) {
    if (!netlink_) return std::nullopt;
    std::vector<Socket> found;
    for (const int family : {AF_INET, AF_INET6}) {
        // The kernel walks its listening sockets only, and only those on the port.
        auto message = request(NLM_F_REQUEST | NLM_F_DUMP, ++sequence_, family, IPPROTO_TCP, 1u << TCP_LISTEN);
        message.request.id.idiag_sport = htons(port);
        if (!ask(&message, sizeof message)) return std::nullopt;
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        while (!done) {
            const auto n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            auto remaining = static_cast<int>(n);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_seq != sequence_) continue;
                if (header->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                if (ntohs(diag->id.idiag_sport) != port || diag->idiag_state != TCP_LISTEN) continue;
                if (takesLoopback(header, diag)) found.push_back({diag->idiag_uid, diag->idiag_inode});
            }
        }
    }
    return found;
}
