#include "SocketTable.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <cerrno>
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

SocketTable::Listener SocketTable::loopbackListener(std::uint16_t port) {
    if (!netlink_) return {};
    // One exact question for the socket between 0.0.0.0:0 and
    // 127.0.0.1:port: no connection has those addresses, so the kernel
    // answers with the listener its own lookup picks for a connection there.
    auto message = request(NLM_F_REQUEST, ++sequence_, AF_INET, IPPROTO_TCP, 1u << TCP_LISTEN);
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(message.request.id.idiag_src, loopback, sizeof loopback);
    message.request.id.idiag_sport = htons(port);
    if (!ask(&message, sizeof message)) return {};
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const auto n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        auto remaining = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence_) continue; // a late answer to an earlier question
            if (header->nlmsg_type == NLMSG_ERROR) {
                // ENOENT: nothing listens there; anything else is no answer.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return {error->error == -ENOENT, std::nullopt};
            }
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                if (diag->idiag_state != TCP_LISTEN) return {true, std::nullopt};
                return {true, Socket{diag->idiag_uid, diag->idiag_inode}};
            }
        }
    }
}
