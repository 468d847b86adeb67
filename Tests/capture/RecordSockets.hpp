// What the record of connects' tests and its check on other kernels
// (bench/capture/kernel-check) both need: socket addresses from text, the
// tuple of a connected socket, where the cgroup v2 hierarchy is mounted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "SocketOwners.hpp"

namespace recordtest {

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0; // 0: the text was no address
};

// TEXT (an IPv4 or IPv6 address) and PORT as a socket address.
inline Endpoint endpoint(const char* text, std::uint16_t port) {
    Endpoint e;
    if (std::strchr(text, ':')) {
        auto& six = reinterpret_cast<sockaddr_in6&>(e.address);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, text, &six.sin6_addr) == 1) e.length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(e.address);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        if (::inet_pton(AF_INET, text, &four.sin_addr) == 1) e.length = sizeof four;
    }
    return e;
}

// The tuple of a connected socket as its first packet carries it (ports 0
// when the socket has no addresses).
inline FlowTuple tupleOf(int fd) {
    FlowTuple flow;
    sockaddr_storage local{}, remote{};
    socklen_t n = sizeof local, m = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &m) != 0) {
        return flow;
    }
    if (local.ss_family == AF_INET) {
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
        std::memcpy(flow.source, &l.sin_addr, 4);
        std::memcpy(flow.destination, &r.sin_addr, 4);
        flow.sourcePort = ntohs(l.sin_port);
        flow.destinationPort = ntohs(r.sin_port);
        return flow;
    }
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
    flow.sourcePort = ntohs(l.sin6_port);
    flow.destinationPort = ntohs(r.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&l.sin6_addr)) { // the packets are IPv4
        std::memcpy(flow.source, &l.sin6_addr.s6_addr[12], 4);
        std::memcpy(flow.destination, &r.sin6_addr.s6_addr[12], 4);
        return flow;
    }
    flow.family = AF_INET6;
    std::memcpy(flow.source, &l.sin6_addr, 16);
    std::memcpy(flow.destination, &r.sin6_addr, 16);
    return flow;
}

// The same flow seen from the other end.
inline FlowTuple reversed(FlowTuple flow) {
    std::swap(flow.sourcePort, flow.destinationPort);
    std::uint8_t address[16];
    std::memcpy(address, flow.source, 16);
    std::memcpy(flow.source, flow.destination, 16);
    std::memcpy(flow.destination, address, 16);
    return flow;
}

// The mount point of the cgroup v2 hierarchy's root; empty without one.
inline std::string unifiedRoot() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        const auto dash = line.find(" - cgroup2 ");
        if (dash == std::string::npos) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (root == "/") return point;
    }
    return {};
}

} // namespace recordtest
