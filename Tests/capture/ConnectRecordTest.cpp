/*
 * Makes TCP connections and checks which process is named as the owner of each flow, by
 * ConnectRecord directly and then through SocketOwners. Each test body runs in a forked child with
 * its own network namespace, and its findings return as text through a pipe, where a "skip:"
 * prefix turns into a skipped test. tupleOf() turns a connected socket into the FlowTuple that the
 * lookups take. Both tests need root and open the record before they connect.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "ConnectRecord.hpp"
#include "SocketOwners.hpp"

namespace {

// Runs `body` in a child process with a network namespace of its own (its
// loopback up, port 443 free); gives back what the body reports: "" when all
// held, "skip: ..." when this machine cannot run it, else the failures.
std::string inOwnNetwork(const std::function<std::string()>& body) {
    // The pipe is made before the fork so that both processes hold it. The child reports text
    // because a gtest failure noted in its copy of memory would not reach the parent.
    int report[2];
    if (::pipe(report) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string result;
        // Done in the child, so the test runner keeps its own network, and before `body` runs,
        // because a socket belongs to the namespace in which it was created.
        if (::unshare(CLONE_NEWNET) != 0) {
            result = "skip: no network namespace of our own";
        } else {
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
            result = ::ioctl(s, SIOCSIFFLAGS, &request) == 0 ? body() : "skip: loopback stays down";
            ::close(s);
        }
        (void)!::write(report[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string result;
    char buffer[512];
    // The read gives 0 once the last write end is closed, which is why the parent closed its own
    // copy first. Reading before the wait also keeps a child with a long report from blocking on a
    // full pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed may have written nothing, and an empty report would count as success;
    // the added text prevents that.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
    return result;
}

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

Endpoint endpoint(const char* text, std::uint16_t port) {
    Endpoint e;
    if (std::strchr(text, ':')) {
        auto& six = reinterpret_cast<sockaddr_in6&>(e.address);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &six.sin6_addr);
        e.length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(e.address);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        ::inet_pton(AF_INET, text, &four.sin_addr);
        e.length = sizeof four;
    }
    return e;
}

// The tuple of a connected socket as its first packet carries it.
FlowTuple tupleOf(int fd) {
    FlowTuple flow;
    sockaddr_storage local{}, remote{};
    // Both lengths are read as the buffer sizes before the calls overwrite them, so they must be
    // set first.
    socklen_t n = sizeof local, m = sizeof remote;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &m);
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
    if (IN6_IS_ADDR_V4MAPPED(&l.sin6_addr)) {  // the packets are IPv4
        std::memcpy(flow.source, &l.sin6_addr.s6_addr[12], 4);
        std::memcpy(flow.destination, &r.sin6_addr.s6_addr[12], 4);
        return flow;
    }
    flow.family = AF_INET6;
    std::memcpy(flow.source, &l.sin6_addr, 16);
    std::memcpy(flow.destination, &r.sin6_addr, 16);
    return flow;
}

// The process of each connect, in both families and through an IPv6 socket
// to an IPv4 address; a flow is named once; other ports are not recorded.
TEST(ConnectRecord, NamesTheProcessOfEachConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = inOwnNetwork([]() -> std::string {
        auto record = ConnectRecord::open();
        if (!record) return "skip: this kernel keeps no record of connects";
        struct Case {
            const char* name;
            int family;
            const char* listen;
            const char* connect;
            std::uint16_t port;
            // Whether take() is expected to name the process.
            bool recorded;
        } cases[] = {
            {"IPv4", AF_INET, "127.0.0.1", "127.0.0.1", 443, true},
            {"IPv6", AF_INET6, "::1", "::1", 443, true},
            {"IPv6 socket to IPv4", AF_INET6, "127.0.0.1", "::ffff:127.0.0.1", 443, true},
            {"another port", AF_INET, "127.0.0.1", "127.0.0.1", 8443, false},
        };
        std::string failures;
        for (const auto& c : cases) {
            const auto at = endpoint(c.listen, c.port);
            // The family comes from the listening address, not from c.family: in the third case an
            // IPv6 client reaches an IPv4 listener.
            const int listener = ::socket(at.address.ss_family, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
                ::listen(listener, 4) != 0) {
                failures += std::string(c.name) + ": no listener; ";
                ::close(listener);
                continue;
            }
            // The connect comes from a process of its own, which reports the
            // flow and then waits to be let go.
            int flowPipe[2], done[2];
            // flowPipe carries the tuple from the app to the test; `done` tells the app that the
            // test has finished with it.
            if (::pipe(flowPipe) != 0 || ::pipe(done) != 0) return "pipe";
            const pid_t app = ::fork();
            if (app == 0) {
                ::close(done[1]);
                const auto to = endpoint(c.connect, c.port);
                const int s = ::socket(c.family, SOCK_STREAM, 0);
                // Stays zeroed when the connect fails; the test reads source port 0 as "no
                // connection", since a connected socket has a port.
                FlowTuple flow{};
                if (::connect(s, reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0) flow = tupleOf(s);
                (void)!::write(flowPipe[1], &flow, sizeof flow);
                // Blocks until the test closes done[1], so the process and its socket exist
                // throughout the lookups. The app closed its own copy of that end first, or this
                // read would never finish.
                char c1;
                (void)!::read(done[0], &c1, 1);
                ::_exit(0);
            }
            FlowTuple flow{};
            const bool got = ::read(flowPipe[0], &flow, sizeof flow) == sizeof flow && flow.sourcePort != 0;
            if (!got) failures += std::string(c.name) + ": no connection; ";
            const auto owner = got ? record->take(flow) : std::nullopt;
            // An owner without a value also differs from `app`, so a missing record is reported as
            // "none".
            if (c.recorded && owner != app) {
                failures += std::string(c.name) + ": owner " + (owner ? std::to_string(*owner) : "none") +
                            ", not " + std::to_string(app) + "; ";
            }
            // The first take() must have used the entry up, so the same flow now gives nothing.
            if (c.recorded && got && record->take(flow)) failures += std::string(c.name) + ": named twice; ";
            if (!c.recorded && owner) failures += std::string(c.name) + ": recorded; ";
            ::close(done[1]);
            ::waitpid(app, nullptr, 0);
            // Closed in each round, so that descriptors do not pile up over the cases.
            for (const int fd : {flowPipe[0], flowPipe[1], done[0], listener}) ::close(fd);
        }
        return failures;
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// With the record, the owner of a new flow to port 443 comes from it; the
// socket table still answers for what it does not hold.
TEST(ConnectRecord, SocketOwnersAskItFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = inOwnNetwork([]() -> std::string {
        SocketOwners owners;
        if (!owners.hasRecord()) return "skip: this kernel keeps no record of connects";
        const auto at = endpoint("127.0.0.1", 443);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
            ::listen(listener, 4) != 0) {
            return "no listener";
        }
        // The client lives in this same process, so the expected owner is getpid() of the forked
        // child, not of the test runner.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) return "no connection";
        const FlowTuple flow = tupleOf(client);
        std::string failures;
        // Once from the record, then from the socket table and /proc.
        for (const char* round : {"record", "socket table"}) {
            // The same flow is asked for twice while `client` stays open: the socket table can
            // name an owner only for a socket that a process still holds.
            if (const auto owner = owners.owner(flow); owner != ::getpid()) {
                failures += std::string(round) + ": owner " + std::to_string(owner) + "; ";
            }
        }
        ::close(client);
        ::close(listener);
        return failures;
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

}  // namespace
