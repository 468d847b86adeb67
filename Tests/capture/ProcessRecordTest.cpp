/*
 * Tests how connects to port 443 are traced to the process and program that made them, with real
 * sockets, forks and execs. Three of the tests run their body in a forked child with its own
 * network; since gtest's state there never reaches the runner, the body returns its skips and
 * failures as text, which the parent turns into a skip or an expectation. The snap test needs no
 * network and runs in the test process itself. Apps are further forks, held alive by a pipe or a
 * sleep while the record is asked about them, then reaped.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ProcessRecord.hpp"
#include "ProgramCache.hpp"
#include "RecordSockets.hpp"
#include "SocketOwners.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"

namespace {

using recordtest::endpoint;
using recordtest::reversed;
using recordtest::tupleOf;
using recordtest::unifiedRoot;
using support::FileDescriptor;

struct Pipe {
    FileDescriptor readEnd, writeEnd;
};
// Both ends survive a fork, so each process has to drop the end it does not use: a reader sees end
// of file only when the last copy of the write end is closed.
std::optional<Pipe> makePipe() {
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Runs `body` in a child process with a network namespace of its own (its
// loopback up, port 443 free); gives back what the body reports: "" when all
// held, "skip: ..." when this machine cannot run it, else the failures.
std::string inOwnNetwork(const std::function<std::string()>& body) {
    auto report = makePipe();
    if (!report) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        report->readEnd.reset();
        std::string result;
        // Done in the child, so the test runner keeps its own network and the new one goes away
        // with the child.
        if (::unshare(CLONE_NEWNET) != 0) {
            result = "skip: no network namespace of our own";
        } else {
            const FileDescriptor s(::socket(AF_INET, SOCK_DGRAM, 0));
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
            result = ::ioctl(s.get(), SIOCSIFFLAGS, &request) == 0 ? body() : "skip: loopback stays down";
        }
        ::_exit(support::writeAll(report->writeEnd.get(), result) ? 0 : 1);
    }
    // Without this the parent's own copy would hold off the end of file that readToEnd waits for.
    // Processes forked by the body inherit a copy too, so the body has to end them before it
    // returns.
    report->writeEnd.reset();
    std::string result;
    // Read before waitpid: a child whose report overfills the pipe blocks in its write until
    // someone reads.
    if (!support::readToEnd(report->readEnd.get(), result, 1 << 20)) result += " (report unreadable)";
    report->readEnd.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    // An empty report means success, so a child that crashed before writing must be marked here or
    // its test would pass.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
    return result;
}

// The process of each connect, in both families and through an IPv6 socket
// to an IPv4 address; a flow is named once; other ports are not recorded.
TEST(ProcessRecord, NamesTheProcessOfEachConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = inOwnNetwork([]() -> std::string {
        auto record = ProcessRecord::open();
        if (!record) return "skip: this kernel keeps no record of connects";
        struct Case {
            const char* name;
            // The family of the connecting socket. The listener takes its own from the listen
            // address, so the third case can connect an IPv6 socket to an IPv4 listener.
            int family;
            const char* listen;
            const char* connect;
            std::uint16_t port;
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
            const FileDescriptor listener(::socket(at.address.ss_family, SOCK_STREAM, 0));
            const int on = 1;
            if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
                ::listen(listener.get(), 4) != 0) {
                failures += std::string(c.name) + ": no listener; ";
                continue;
            }
            // The connect comes from a process of its own, which reports the
            // flow and then waits to be let go.
            auto flowPipe = makePipe();
            auto done = makePipe();
            if (!flowPipe || !done) return "pipe";
            const pid_t app = ::fork();
            if (app == 0) {
                // The app waits for end of file on this pipe, which would never come while it held
                // a write end itself.
                done->writeEnd.reset();
                const auto to = endpoint(c.connect, c.port);
                const FileDescriptor s(::socket(c.family, SOCK_STREAM, 0));
                FlowTuple flow{};
                // Nobody calls accept: the kernel completes the connection from the listen
                // backlog. If the connect fails, the zeroed tuple is sent instead, and the parent
                // knows it by source port 0.
                if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0) {
                    flow = tupleOf(s.get());
                }
                if (!support::writeAll(flowPipe->writeEnd.get(), std::as_bytes(std::span(&flow, 1)))) ::_exit(1);
                std::byte let[1];
                ::_exit(support::readSome(done->readEnd.get(), let) >= 0 ? 0 : 1);
            }
            FlowTuple flow{};
            const bool got = support::readFull(flowPipe->readEnd.get(), std::as_writable_bytes(std::span(&flow, 1))) ==
                                 sizeof flow &&
                             flow.sourcePort != 0;
            if (!got) failures += std::string(c.name) + ": no connection; ";
            const auto found = got ? record->take(flow) : std::nullopt;
            const auto owner = found ? std::optional(found->process) : std::nullopt;
            // An empty owner also differs from the app's pid, so a missing record fails here as a
            // wrong one does.
            if (c.recorded && owner != app) {
                failures += std::string(c.name) + ": owner " + (owner ? std::to_string(*owner) : "none") + ", not " +
                            std::to_string(app) + "; ";
            }
            // The first take must have removed the flow, so asking again has to give nothing.
            if (c.recorded && got && record->take(flow)) failures += std::string(c.name) + ": named twice; ";
            if (!c.recorded && owner) failures += std::string(c.name) + ": recorded; ";
            done->writeEnd.reset(); // lets the app go
            ::waitpid(app, nullptr, 0);
        }
        return failures;
    });
    // A search from position 0 matches only at the start, so this is a prefix test.
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// With the record, the owner of a new flow to port 443 comes from it; the
// socket table still answers for what it does not hold.
TEST(ProcessRecord, SocketOwnersAskItFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = inOwnNetwork([]() -> std::string {
        SocketOwners owners;
        if (!owners.hasRecord()) return "skip: this kernel keeps no record of connects";
        const auto at = endpoint("127.0.0.1", 443);
        const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
            ::listen(listener.get(), 4) != 0) {
            return "no listener";
        }
        // Connected by this very process, hence the getpid() below. It stays open through both
        // rounds, as the socket table can name only a socket that still exists.
        const FileDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) {
            return "no connection";
        }
        const FlowTuple flow = tupleOf(client.get());
        std::string failures;
        // Once from the record, then from the socket table and /proc.
        for (const char* round : {"record", "socket table"}) {
            const Program program = owners.program(flow);
            // The name is that of the test binary, so renaming the binary breaks this. Its 19
            // characters are more than the 15 a process's comm can hold.
            if (program.process != ::getpid() || program.program != "capture_relay_tests") {
                failures +=
                    std::string(round) + ": owner " + std::to_string(program.process) + " " + program.program + "; ";
            }
        }
        return failures;
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Waits up to two seconds for `done`.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    // One more look after the 200 rounds of 10 ms, for a condition that came true during the last
    // sleep.
    return done();
}

// A program's identity is learnt as it starts and given for that image only:
// not once the process runs another program, not once it has ended.
TEST(ProcessRecord, LearnsEachProgramAsItStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = inOwnNetwork([]() -> std::string {
        auto record = ProcessRecord::open();
        if (!record) return "skip: this kernel keeps no record of connects";
        ProgramCache programs(*record);
        const auto at = endpoint("127.0.0.1", 443);
        const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
            ::listen(listener.get(), 4) != 0) {
            return "no listener";
        }
        auto input = makePipe();
        if (!input) return "pipe";
        const pid_t app = ::fork();
        // Bash connects on descriptor 3, waits in read for a line, then turns into sleep by exec.
        // The pid and the connection stay the same while the image changes, which is what the
        // checks below tell apart.
        if (app == 0) {
            if (::dup2(input->readEnd.get(), 0) != 0) ::_exit(126);
            input->writeEnd.reset();
            ::execl("/bin/bash", "bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/443 && read -r _ && exec sleep 30",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        input->readEnd.reset();
        std::string failures;
        const auto fail = [&failures](const std::string& what) { failures += what + "; "; };
        // Returns only once bash has connected, so the record is not asked too early. This side's
        // source port is 443; reversed makes it the destination, as in the app's own packets.
        const FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
        const FlowTuple flow = reversed(tupleOf(accepted.get())); // the app's side, seen from ours
        const auto found = record->take(flow);
        if (!found || found->process != app) fail("the connect is not the app's");
        const std::uint64_t bash = found ? found->image : 0;
        // The image noted with the connect and the one the record now gives for the pid must
        // agree, as bash is still waiting in read. 0 stands for no image.
        if (bash == 0 || record->image(app) != bash) fail("no image for the app");
        if (!eventually([&] { return programs.find(app, bash).has_value(); })) fail("bash never learnt");
        if (const auto known = programs.find(app, bash); known && known->program != "bash") fail(known->program);

        if (!support::writeAll(input->writeEnd.get(), "go\n")) fail("bash not told to go on"); // bash now runs sleep
        std::uint64_t sleep = 0;
        // The exec happens some time after the write, so the image is polled. It must be neither
        // bash's nor 0, and the last value read stays in sleep for the checks that follow.
        if (!eventually([&] { return (sleep = record->image(app)) != bash && sleep != 0; })) fail("no new image");
        if (!eventually([&] { return programs.find(app, sleep).has_value(); })) fail("sleep never learnt");
        if (const auto known = programs.find(app, sleep); known && known->program != "sleep") fail(known->program);
        if (programs.find(app, bash)) fail("the old image is still given");

        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        if (!eventually([&] { return record->image(app) == 0 && !programs.find(app, sleep); })) {
            fail("the ended process is still known");
        }
        return failures;
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Programs started in a snap's cgroup are known by the snap's name, each of
// them (the second one's cgroup as the first one's was read).
TEST(ProcessRecord, LearnsTheSnapOfProgramsInItsCgroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto record = ProcessRecord::open();
    if (!record) GTEST_SKIP() << "this kernel keeps no record of connects";
    const std::string root = unifiedRoot();
    if (root.empty()) GTEST_SKIP() << "no cgroup v2 hierarchy";
    // The expected program name, nubratest, is the part between the first two dots. The pid keeps
    // runs side by side from sharing a cgroup.
    const std::string cgroup = root + "/snap.nubratest.app-" + std::to_string(::getpid()) + ".scope";
    if (::mkdir(cgroup.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a cgroup here";
    ProgramCache programs(*record);
    const std::string procs = cgroup + "/cgroup.procs";
    std::vector<pid_t> apps;
    for (int i = 0; i < 2; ++i) {
        const pid_t app = ::fork();
        if (app == 0) {
            // The child joins the cgroup before its exec, so that sleep is already inside when it
            // starts and its identity is learnt.
            const FileDescriptor joined(::open(procs.c_str(), O_WRONLY | O_CLOEXEC));
            if (!joined || !support::writeAll(joined.get(), std::to_string(::getpid()))) ::_exit(126);
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        apps.push_back(app);
        // One after the other, so that the first one's cgroup is read first.
        EXPECT_TRUE(eventually([&] {
            // Asked anew in each round, since the exec changes the image while this waits.
            const auto image = record->image(app);
            const auto known = image ? programs.find(app, image) : std::nullopt;
            return known && known->program == "nubratest";
        })) << "program "
            << i << " of the snap";
    }
    // Both must be gone before the rmdir below, which the kernel refuses for a cgroup with live
    // processes.
    for (const pid_t app : apps) {
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
    }
    EXPECT_EQ(::rmdir(cgroup.c_str()), 0);
}

} // namespace
