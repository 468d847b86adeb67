// The multicast DNS query on the network: one UDP socket, the query sent out
// of every IPv4 interface that carries multicast, the answers read until
// every name has one or the time is up.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "Support/FileDescriptor.hpp"
#include "mdns.hpp"

namespace voice::mdns {
namespace {

using steady = std::chrono::steady_clock;

// Every IPv4 address of an interface that is up and carries multicast
// (loopback too, when it is set to), once.
std::vector<in_addr> multicastInterfaces() {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_MULTICAST) == 0) continue;
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, sizeof address);
        out.push_back(address);
    }
    freeifaddrs(list);
    return out;
}

template <typename T>
bool option(int fd, int level, int name, const T& value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A socket that hears multicast DNS answers: bound to the port itself beside
// any responder of the host (they share it), member of the group on every
// interface. Where the port cannot be shared, an ephemeral one, to which
// responders send unicast answers (RFC 6762 section 6.7).
support::FileDescriptor openSocket(const std::vector<in_addr>& interfaces) {
    support::FileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fd;
    const int on = 1;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    bound.sin_port = htons(port);
    const bool shared = option(fd.get(), SOL_SOCKET, SO_REUSEADDR, on) &&
                        option(fd.get(), SOL_SOCKET, SO_REUSEPORT, on) &&
                        bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
    if (!shared) {
        fd.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return fd;
        bound.sin_port = 0;
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) return {};
    }
    in_addr multicast{};
    inet_pton(AF_INET, group, &multicast);
    for (const in_addr& local : interfaces) {
        ip_mreq membership{};
        membership.imr_multiaddr = multicast;
        membership.imr_interface = local;
        // A membership that fails (the group already joined there) is no
        // reason to give up: answers may still come.
        (void)option(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, membership);
    }
    (void)option(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(255));
    (void)option(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<unsigned char>(1));
    return fd;
}

void ask(int fd, const std::vector<in_addr>& interfaces, const std::vector<bytes>& queries) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, group, &to.sin_addr);
    for (const in_addr& local : interfaces) {
        if (!option(fd, IPPROTO_IP, IP_MULTICAST_IF, local)) continue;
        for (const bytes& q : queries) {
            // A query that does not go out is asked again on the next round.
            (void)sendto(fd, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
}

} // namespace

std::map<std::string, std::string> resolve(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
    std::map<std::string, std::string> found;
    std::vector<std::string> wanted;
    std::vector<bytes> queries;
    for (const std::string& name : names) {
        auto four = query(name, address::ipv4);
        auto six = query(name, address::ipv6);
        if (!four || !six) continue;
        wanted.push_back(name);
        queries.push_back(std::move(*four));
        queries.push_back(std::move(*six));
    }
    if (wanted.empty()) return found;
    const auto interfaces = multicastInterfaces();
    if (interfaces.empty()) return found;
    const support::FileDescriptor fd = openSocket(interfaces);
    if (!fd) return found;

    // Asked at once, and again after 100 and 300 ms for a query or answer
    // lost on the way.
    const auto start = steady::now();
    const auto end = start + limit;
    const std::chrono::milliseconds rounds[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                                std::chrono::milliseconds(300)};
    std::size_t round = 0;
    std::uint8_t packet[9000];
    while (found.size() < wanted.size()) {
        const auto now = steady::now();
        if (now >= end) break;
        if (round < std::size(rounds) && now >= start + rounds[round]) {
            ask(fd.get(), interfaces, queries);
            ++round;
            continue;
        }
        auto until = end;
        if (round < std::size(rounds) && start + rounds[round] < until) until = start + rounds[round];
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (;;) {
            const ssize_t got = recv(fd.get(), packet, sizeof packet, 0);
            if (got < 0) break; // drained (or a passing error): back to waiting
            const std::span<const std::uint8_t> answer(packet, static_cast<std::size_t>(got));
            for (const std::string& name : wanted) {
                if (found.contains(name)) continue;
                if (auto address = addressIn(answer, name)) found.emplace(name, std::move(*address));
            }
        }
    }
    return found;
}

} // namespace voice::mdns
