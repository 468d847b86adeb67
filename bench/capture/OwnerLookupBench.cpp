// What deciding on one new flow costs in the daemon's queue thread, part by
// part: the owner of the flow's socket (sock_diag, then the owner's open
// files) and the identity of that process (flatpak info, cgroup, executable
// link); beside them what checking a cached identity would cost (the start
// time in /proc/PID/stat, the executable's inode). The flows are loopback
// connections of a child process holding 32 descriptors, like a small app;
// with "fresh", of a new child process each (as each run of a command-line
// tool is: the owner is then never among the recent ones).
//   capture_owner_bench [FLOWS [fresh]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Program.hpp"
#include "SocketOwners.hpp"
#include "Support/FileDescriptor.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    std::printf("%-44s median %7.1f us   p90 %7.1f us\n", what, at(0.5), at(0.9));
}

} // namespace

int main(int argc, char** argv) {
    const int flows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const bool fresh = argc > 2 && std::strcmp(argv[2], "fresh") == 0;
    using support::FileDescriptor;
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 4096) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listener");
        return 1;
    }
    // The app: opens a connection whenever asked (one byte on the pipe) and
    // answers with its local port; a fresh one serves one connection.
    struct App {
        pid_t pid;
        FileDescriptor ask, answer;
    };
    const auto startApp = [&] {
        int ask[2], answer[2];
        if (::pipe(ask) != 0 || ::pipe(answer) != 0) std::exit(1);
        FileDescriptor askRead(ask[0]), askWrite(ask[1]), answerRead(answer[0]), answerWrite(answer[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            askWrite.reset();
            answerRead.reset();
            // Descriptors of an app's usual number, for the scan to look through.
            std::vector<FileDescriptor> others;
            for (int i = 0; i < 28; ++i) others.emplace_back(::open("/dev/null", O_RDONLY));
            char c;
            FileDescriptor previous;
            while (::read(askRead.get(), &c, 1) == 1) {
                FileDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
                if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
                sockaddr_in local{};
                socklen_t n = sizeof local;
                if (::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &n) != 0) ::_exit(1);
                previous = std::move(client);
                if (::write(answerWrite.get(), &local.sin_port, sizeof local.sin_port) != sizeof local.sin_port) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        return App{pid, std::move(askWrite), std::move(answerRead)};
    };
    const auto stopApp = [](App& app) {
        app.ask.reset();
        app.answer.reset();
        ::waitpid(app.pid, nullptr, 0);
    };
    App app = startApp();
    SocketOwners owners;
    std::vector<double> owner, identity, stat, exe;
    int wrong = 0;
    for (int i = 0; i < flows; ++i) {
        if (fresh && i > 0) stopApp(app), app = startApp();
        std::uint16_t port = 0;
        if (::write(app.ask.get(), "x", 1) != 1 || ::read(app.answer.get(), &port, sizeof port) != sizeof port)
            return 1;
        const FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
        FlowTuple flow;
        std::memcpy(flow.source, &address.sin_addr, 4);
        std::memcpy(flow.destination, &address.sin_addr, 4);
        flow.sourcePort = ntohs(port);
        flow.destinationPort = ntohs(address.sin_port);

        const auto t0 = Clock::now();
        const std::int32_t pid = owners.owner(flow);
        const auto t1 = Clock::now();
        const Program program = Program::ofProcess(pid);
        const auto t2 = Clock::now();
        char path[64], text[1024];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        if (const FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC)); fd) {
            if (::read(fd.get(), text, sizeof text) < 0) ++wrong;
        }
        const auto t3 = Clock::now();
        std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
        struct stat status {};
        ::stat(path, &status);
        const auto t4 = Clock::now();
        wrong += pid != app.pid;
        owner.push_back(microseconds(t0, t1));
        identity.push_back(microseconds(t1, t2));
        stat.push_back(microseconds(t2, t3));
        exe.push_back(microseconds(t3, t4));
    }
    stopApp(app);
    std::printf("%d flows%s, %d with a wrong owner\n", flows, fresh ? " (a fresh app each)" : "", wrong);
    report("owner (sock_diag + the owner's descriptors)", owner);
    report("identity (flatpak info, cgroup, exe link)", identity);
    report("check: read /proc/PID/stat", stat);
    report("check: stat /proc/PID/exe", exe);
    return wrong == 0 ? 0 : 1;
}
