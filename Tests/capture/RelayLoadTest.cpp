// Load and fault tests of the relay over real loopback sockets: a listener
// accepts the apps' connections as the daemon accepts redirected flows, and
// each becomes a SocketFlow carried by a CapturedConnection to a CONNECT gate
// of the test's own, which runs in a child process so that it can be killed.
//
// The gate stands for the far server too: after its 200 answer it checks
// every byte the app sends (the ClientHello, then a pattern of the flow's
// own) and sends a pattern of its own; once it has seen the app's end of
// sending it adds one trailer byte ('K' when every byte came, in order) and
// closes. The app checks every byte it receives and the trailer.
//
// CAPTURE_LOAD_FLOWS sets the number of flows of the descriptor and memory
// check (10000 by default, about two seconds; the benchmark runs 100000).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "CapturedConnection.hpp"
#include "SocketFlow.hpp"
#include "Support/FileDescriptor.hpp"
#include "TestHello.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CAPTURE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAPTURE_UNDER_ASAN 1
#endif
#endif

namespace {

// As in the daemon: a splice into a socket whose peer has gone raises
// SIGPIPE, which must not end the process.
const bool brokenPipesIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chunk = 65536;
constexpr std::uint64_t endless = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t slowBytes = 64u << 20;

// Byte i of flow `id` in one direction (0: app to gate, 1: gate to app):
// every position and flow differs, so a lost, repeated, reordered or
// crossed chunk shows.
std::uint8_t pattern(std::uint32_t id, int direction, std::uint64_t i) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{id} << 33) ^ (std::uint64_t(direction) << 62);
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x >> 24);
}

void fill(Bytes& out, std::uint32_t id, int direction, std::uint64_t from, std::size_t n) {
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = pattern(id, direction, from + k);
}

// Flow kinds, named by the first letter of the host name the app asks for:
// x: sizes up to 48 KB up and 96 KB down; t: up to 2 KB each way;
// s: nothing up, 64 MiB down; e: endless both ways.
struct Sizes {
    std::uint64_t up, down;
};
Sizes sizesOf(char kind, std::uint32_t id) {
    switch (kind) {
    case 'x':
        return {1 + id * 7919u % 48000, 1 + id * 104729u % 96000};
    case 't':
        return {1 + id * 31u % 2048, 1 + id * 57u % 2048};
    case 's':
        return {0, slowBytes};
    default:
        return {endless, endless};
    }
}
// Endless flows write small pieces, so that a loop busy with them still
// accepts new connections quickly.
std::size_t pieceOf(char kind) {
    return kind == 'e' ? 4096 : chunk;
}
std::string nameOf(char kind, std::uint32_t id) {
    return std::string(1, kind) + std::to_string(id) + ".load.test";
}

// ---- the gate, in its own process ---------------------------------------

struct GateCounters {
    std::atomic<std::uint64_t> sent{0};     // tunnel bytes sent to apps
    std::atomic<std::uint64_t> received{0}; // tunnel bytes received from apps
    std::atomic<std::uint32_t> tunnels{0};  // flows whose every byte arrived
    std::atomic<std::uint32_t> wrong{0};    // flows with a wrong byte or request
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

class GateSession : public std::enable_shared_from_this<GateSession> {
public:
    GateSession(tcp::socket socket, GateCounters& counters) : socket_(std::move(socket)), counters_(counters) {}

    void start() {
        asio::async_read_until(socket_, asio::dynamic_buffer(header_), "\r\n\r\n",
                               [self = shared_from_this()](std::error_code error, std::size_t n) {
                                   if (!error) self->begin(n);
                               });
    }

private:
    void begin(std::size_t headerSize) {
        // "CONNECT k<ID>.load.test:443 HTTP/1.1\r\n..."
        const std::string head = header_.substr(0, headerSize);
        constexpr std::string_view verb = "CONNECT ";
        const auto colon = head.find(":443 HTTP/1.1\r\n");
        if (head.rfind(verb, 0) != 0 || colon == std::string::npos || colon <= verb.size() + 1) return refuse();
        const std::string host = head.substr(verb.size(), colon - verb.size());
        kind_ = host[0];
        id_ = static_cast<std::uint32_t>(std::strtoul(host.c_str() + 1, nullptr, 10));
        if (host != nameOf(kind_, id_)) return refuse();
        hello_ = testHello(host);
        sizes_ = sizesOf(kind_, id_);
        const std::string early = header_.substr(headerSize);
        check(reinterpret_cast<const std::uint8_t*>(early.data()), early.size());
        answer_ = "HTTP/1.1 200 Connection established\r\n\r\n";
        asio::async_write(socket_, asio::buffer(answer_),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              if (error) return;
                              self->read();
                              self->send();
                          });
    }

    void refuse() {
        ++counters_.wrong;
        answer_ = "HTTP/1.1 403 Forbidden\r\n\r\n";
        asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](std::error_code, std::size_t) {});
    }

    void check(const std::uint8_t* data, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++upGot_) {
            const std::uint8_t expected =
                upGot_ < hello_.size() ? hello_[upGot_] : pattern(id_, 0, upGot_ - hello_.size());
            if (data[k] != expected) upWrong_ = true;
        }
        counters_.received += n;
    }

    void read() {
        socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](std::error_code error, std::size_t n) {
            if (error == asio::error::eof) {
                self->upDone_ = true;
                return self->finish();
            }
            if (error) return;
            self->check(self->in_.data(), n);
            self->read();
        });
    }

    void send() {
        if (downSent_ >= sizes_.down) {
            downDone_ = true;
            return finish();
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(pieceOf(kind_), sizes_.down - downSent_));
        fill(out_, id_, 1, downSent_, n);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](std::error_code error, std::size_t written) {
                              if (error) return;
                              self->downSent_ += written;
                              self->counters_.sent += written;
                              self->send();
                          });
    }

    void finish() {
        if (!upDone_ || !downDone_) return;
        const bool whole = !upWrong_ && upGot_ == hello_.size() + sizes_.up;
        ++(whole ? counters_.tunnels : counters_.wrong);
        trailer_ = whole ? 'K' : 'X';
        asio::async_write(socket_, asio::buffer(&trailer_, 1),
                          [self = shared_from_this()](std::error_code, std::size_t) {
                              std::error_code ignored;
                              self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                              self->socket_.close(ignored);
                          });
    }

    tcp::socket socket_;
    GateCounters& counters_;
    std::string header_, answer_;
    char kind_ = 0;
    std::uint32_t id_ = 0;
    Sizes sizes_{};
    Bytes hello_, out_;
    std::array<std::uint8_t, chunk> in_{};
    std::uint64_t upGot_ = 0, downSent_ = 0;
    bool upWrong_ = false, upDone_ = false, downDone_ = false;
    char trailer_ = 0;
};

void serveGate(int listener, GateCounters& counters) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::v4(), listener);
    std::function<void()> accept = [&] {
        acceptor.async_accept([&](std::error_code error, tcp::socket socket) {
            if (!error) std::make_shared<GateSession>(std::move(socket), counters)->start();
            accept();
        });
    };
    accept();
    io.run();
}

// The gate's process: forked at construction, killed with SIGKILL by kill()
// or at the latest by the destructor; its counters live in shared memory.
class GateProcess {
public:
    GateProcess() {
        void* memory = ::mmap(nullptr, sizeof(GateCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        counters_ = new (memory) GateCounters();
        support::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener.get(), 4096) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "gate listener";
        }
        port_ = ntohs(address.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            serveGate(listener.release(), *counters_);
            ::_exit(0);
        }
        // Only the child listens: once it is killed, new connections are refused.
        listener.reset();
        if (pid_ < 0) ADD_FAILURE() << "fork";
    }
    ~GateProcess() {
        kill();
        counters_->~GateCounters();
        ::munmap(counters_, sizeof(GateCounters));
    }
    GateProcess(const GateProcess&) = delete;
    GateProcess& operator=(const GateProcess&) = delete;

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    tcp::endpoint endpoint() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }
    GateCounters& counters() { return *counters_; }

private:
    GateCounters* counters_ = nullptr;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// ---- the relay, as the daemon runs it ------------------------------------

// A caught flow that counts itself: it lives exactly as long as the
// connection that carries it.
class CountedFlow : public SocketFlow {
public:
    CountedFlow(tcp::socket socket, std::atomic<int>& live) : SocketFlow(std::move(socket)), live_(live) { ++live_; }
    ~CountedFlow() override { --live_; }
    CountedFlow(const CountedFlow&) = delete;
    CountedFlow& operator=(const CountedFlow&) = delete;

private:
    std::atomic<int>& live_;
};

// The kernel's splice, counted: the relay's bytes take the zero-copy path
// when this grows.
std::atomic<std::uint64_t> splicedBytes{0};
ssize_t countedSplice(int in, loff_t* inOffset, int out, loff_t* outOffset, std::size_t length, unsigned flags) {
    const ssize_t n = ::splice(in, inOffset, out, outOffset, length, flags);
    if (n > 0) splicedBytes += static_cast<std::uint64_t>(n);
    return n;
}
// A kernel that splices nothing (as for sockets that cannot): the relay
// must copy instead.
ssize_t refusedSplice(int, loff_t*, int, loff_t*, std::size_t, unsigned) {
    errno = EINVAL;
    return -1;
}

// A loopback listener whose connections are relayed to the gate, on one
// event-loop thread with a strand per flow, as in the daemon.
class Relay {
public:
    explicit Relay(tcp::endpoint gate, CapturedConnection::Splice splice = countedSplice)
        : gate_(gate), splice_(splice) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Relay() {
        asio::post(io_, [this] {
            std::error_code ignored;
            acceptor_.close(ignored);
        });
        work_.reset();
        io_.stop();
        thread_.join();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    int live() const { return live_; }

private:
    void accept() {
        auto strand = asio::make_strand(io_);
        acceptor_.async_accept(strand, [this, strand](std::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) return;
            if (!error) {
                auto flow = std::make_shared<CountedFlow>(std::move(socket), live_);
                CapturedConnection::make(strand, std::move(flow), "192.0.2.1", {gate_, 10s, splice_})->start();
            }
            accept();
        });
    }

    tcp::endpoint gate_;
    CapturedConnection::Splice splice_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    tcp::acceptor acceptor_{io_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    std::atomic<int> live_{0};
    std::thread thread_;
};

// ---- the apps ------------------------------------------------------------

// One app connection: sends its ClientHello and its bytes, ends its sending
// (a half-close) and checks everything it receives until the end.
class App : public std::enable_shared_from_this<App> {
public:
    App(asio::io_context& io, char kind, std::uint32_t id)
        : socket_(io), kind_(kind), id_(id), sizes_(sizesOf(kind, id)) {}

    void start(tcp::endpoint relay, bool reading = true) {
        std::error_code error;
        socket_.open(tcp::v4(), error);
        // A small window, so that a reader that stops holds back little.
        if (!error && kind_ == 's') socket_.set_option(asio::socket_base::receive_buffer_size(65536), error);
        if (error) return end(error);
        socket_.async_connect(relay, [self = shared_from_this(), reading](std::error_code connectError) {
            if (connectError) return self->end(connectError);
            self->out_ = testHello(nameOf(self->kind_, self->id_));
            asio::async_write(self->socket_, asio::buffer(self->out_), [self](std::error_code e, std::size_t) {
                if (!e) self->sendMore();
            });
            if (reading) self->read();
        });
    }
    void read() {
        socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](std::error_code error, std::size_t n) {
            if (error == asio::error::eof) return self->end({});
            if (error) return self->end(error);
            self->check(n);
            self->read();
        });
    }

    bool ended() const { return ended_; }
    // Every byte came back in order, then the gate's 'K', then an orderly end.
    bool whole() const { return ended_ && !error_ && !wrong_ && downGot_ == sizes_.down && trailer_ == 'K'; }
    std::string what() const {
        return nameOf(kind_, id_) + ": ended " + std::to_string(ended_) + ", error " + error_.message() + ", wrong " +
               std::to_string(wrong_) + ", " + std::to_string(downGot_) + "/" + std::to_string(sizes_.down) +
               " bytes, trailer " + std::to_string(trailer_);
    }
    std::uint64_t received() const { return downGot_; }
    std::uint64_t sent() const { return upSent_; }
    Clock::time_point endedAt() const { return endedAt_; }

private:
    void sendMore() {
        if (ended_) return;
        if (upSent_ >= sizes_.up) {
            std::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(pieceOf(kind_), sizes_.up - upSent_));
        fill(out_, id_, 0, upSent_, n);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](std::error_code error, std::size_t written) {
                              if (error) return; // the read side sees how the flow ended
                              self->upSent_ += written;
                              self->sendMore();
                          });
    }
    void check(std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (downGot_ < sizes_.down) {
                if (in_[k] != pattern(id_, 1, downGot_)) wrong_ = true;
                ++downGot_;
            } else if (trailer_ < 0) {
                trailer_ = in_[k];
            } else {
                wrong_ = true; // nothing may follow the trailer
            }
        }
    }
    void end(std::error_code error) {
        if (ended_) return;
        ended_ = true;
        error_ = error;
        endedAt_ = Clock::now();
        std::error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
    char kind_;
    std::uint32_t id_;
    Sizes sizes_;
    Bytes out_;
    std::array<std::uint8_t, chunk> in_{};
    std::uint64_t upSent_ = 0, downGot_ = 0;
    int trailer_ = -1;
    bool wrong_ = false, ended_ = false;
    std::error_code error_;
    Clock::time_point endedAt_{};
};

using Apps = std::vector<std::shared_ptr<App>>;

Apps startApps(asio::io_context& io, tcp::endpoint relay, char kind, std::uint32_t first, std::uint32_t count) {
    Apps apps;
    for (std::uint32_t id = first; id < first + count; ++id) {
        apps.push_back(std::make_shared<App>(io, kind, id));
        apps.back()->start(relay);
    }
    return apps;
}

template <class Predicate>
bool runUntil(asio::io_context& io, Predicate done, std::chrono::milliseconds limit) {
    const auto stop = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= stop) return false;
        io.restart();
        io.run_for(5ms);
    }
    return true;
}
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto stop = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= stop) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}
bool allEnded(const Apps& apps) {
    return std::all_of(apps.begin(), apps.end(), [](const auto& app) { return app->ended(); });
}
// Names the first few flows that did not arrive whole.
void expectWhole(const Apps& apps) {
    int shown = 0;
    for (const auto& app : apps) {
        if (!app->whole() && shown++ < 5) ADD_FAILURE() << app->what();
    }
    EXPECT_EQ(shown, 0) << "flows not whole";
}

int openDescriptors() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
        ::closedir(fds);
    }
    return count - 1; // the directory's own
}
long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
double millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Each flow holds eight descriptors at once (app, relay's two and its two
// pipes, gate's one).
bool enoughDescriptors(rlim_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    if (files.rlim_cur < wanted && files.rlim_max >= wanted) {
        files.rlim_cur = std::min(files.rlim_max, wanted * 2);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

// The same load over both paths: spliced by the kernel, and copied where the
// kernel refuses to splice.
void thousandConcurrentHalfClosingFlows(CapturedConnection::Splice splice, const char* path) {
    constexpr std::uint32_t flows = 1000;
    if (!enoughDescriptors(8 * flows + 256)) GTEST_SKIP() << "descriptor limit too low";
    GateProcess gate;
    Relay relay(gate.endpoint(), splice);
    asio::io_context io;
    const std::uint64_t splicedBefore = splicedBytes;
    const auto begin = Clock::now();
    const Apps apps = startApps(io, relay.endpoint(), 'x', 0, flows);
    ASSERT_TRUE(runUntil(
        io, [&] { return allEnded(apps); }, 60s))
        << "flows still open after 60 s";
    const double took = millisecondsSince(begin);
    expectWhole(apps);
    EXPECT_EQ(gate.counters().tunnels, flows);
    EXPECT_EQ(gate.counters().wrong, 0u);
    EXPECT_TRUE(waitFor([&] { return relay.live() == 0; }, 5s)) << relay.live() << " connections left";
    std::uint64_t up = 0, down = 0;
    for (const auto& app : apps) up += app->sent(), down += app->received();
    // Spliced: the bytes after the app's first read and the gate's answer
    // read (most of these small flows' bytes come in those) went through the
    // pipes.
    if (splice == countedSplice) {
        EXPECT_GT(splicedBytes - splicedBefore, 0u);
    } else {
        EXPECT_EQ(splicedBytes, splicedBefore);
    }
    std::printf("[ figures  ] %s: %u concurrent flows, %.1f MB up and %.1f MB down checked, %.0f ms\n", path, flows,
                up / 1e6, down / 1e6, took);
}

TEST(RelayLoad, ThousandConcurrentHalfClosingFlowsArriveWhole) {
    thousandConcurrentHalfClosingFlows(countedSplice, "spliced");
}

TEST(RelayLoad, ThousandConcurrentFlowsArriveWholeWhereSpliceIsRefused) {
    thousandConcurrentHalfClosingFlows(refusedSplice, "copied");
}

TEST(RelayLoad, GateKilledMidTransferClosesEveryFlow) {
    ASSERT_TRUE(brokenPipesIgnored);
    constexpr std::uint32_t flows = 200;
    if (!enoughDescriptors(8 * flows + 256)) GTEST_SKIP() << "descriptor limit too low";
    GateProcess gate;
    Relay relay(gate.endpoint());
    asio::io_context io;
    // One whole flow first, so that the loops have every descriptor of their own.
    ASSERT_TRUE(runUntil(
        io, [warm = startApps(io, relay.endpoint(), 'x', flows, 1)] { return allEnded(warm); }, 10s));
    ASSERT_TRUE(waitFor([&] { return relay.live() == 0; }, 5s));
    const int descriptorsBefore = openDescriptors();
    const Apps apps = startApps(io, relay.endpoint(), 'e', 0, flows);
    const auto began = Clock::now();
    // Every flow is under way in both directions: 0.6 s alone, up to 11 s
    // beside 15 more copies of this test under the sanitizers.
    ASSERT_TRUE(runUntil(
        io,
        [&] {
            return std::all_of(apps.begin(), apps.end(),
                               [](const auto& app) { return app->received() > 0 && app->sent() > 0; });
        },
        60s));
    ASSERT_FALSE(std::any_of(apps.begin(), apps.end(), [](const auto& app) { return app->ended(); }));
    const double underway = millisecondsSince(began);
    gate.kill();
    const auto killed = Clock::now();
    constexpr auto deadline = 15s; // a bound on liveness, with room for a loaded sanitizer build
    ASSERT_TRUE(runUntil(
        io, [&] { return allEnded(apps); }, deadline))
        << "flows still open after the gate died";
    Clock::time_point last = killed;
    for (const auto& app : apps) last = std::max(last, app->endedAt());
    EXPECT_TRUE(waitFor([&] { return relay.live() == 0; }, deadline)) << relay.live() << " connections left";
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    std::printf("[ figures  ] gate killed under %u flows (all under way after %.0f ms, %.1f MB relayed): the last "
                "closed %.0f ms later\n",
                flows, underway, (gate.counters().sent + gate.counters().received) / 1e6,
                std::chrono::duration<double, std::milli>(last - killed).count());
}

class SlowReader : public testing::TestWithParam<CapturedConnection::Splice> {};

TEST_P(SlowReader, HoldsTheGateBack) {
    GateProcess gate;
    Relay relay(gate.endpoint(), GetParam());
    asio::io_context io;
    const long residentBefore = residentKiB();
    auto app = std::make_shared<App>(io, 's', 1);
    app->start(relay.endpoint(), false); // connects and sends, but reads nothing yet
    // The gate sends as fast as it can until the path is full: wait until it
    // has sent nothing more for 300 ms.
    std::uint64_t sent = 0;
    auto still = Clock::now();
    ASSERT_TRUE(runUntil(
        io,
        [&] {
            const std::uint64_t now = gate.counters().sent;
            if (now != sent) sent = now, still = Clock::now();
            return sent > 0 && Clock::now() - still > 300ms;
        },
        20s));
    const long grown = residentKiB() - residentBefore;
    // Only the sockets' buffers hold what has not been read: far from all of it.
    EXPECT_LT(sent, slowBytes / 2);
#ifndef CAPTURE_UNDER_ASAN // its quarantine keeps freed memory resident
    EXPECT_LT(grown, 8 * 1024) << "the relay buffers what the app does not read";
#endif
    const std::uint64_t splicedBefore = splicedBytes;
    app->read();
    ASSERT_TRUE(runUntil(
        io, [&] { return app->ended(); }, 60s));
    EXPECT_TRUE(app->whole()) << app->what();
    // Spliced, all but the gate's first read went through a pipe: counted
    // into it and out of it.
    if (GetParam() == countedSplice) {
        EXPECT_GE(splicedBytes - splicedBefore, 2 * (slowBytes - sent));
    }
    EXPECT_TRUE(waitFor([&] { return relay.live() == 0; }, 5s));
    std::printf("[ figures  ] slow reader, %s: the gate stopped at %.1f MB of %.0f MB; relay process grew %ld KiB\n",
                GetParam() == countedSplice ? "spliced" : "copied", sent / 1e6, slowBytes / 1e6, grown);
}

INSTANTIATE_TEST_SUITE_P(RelayLoad, SlowReader, testing::Values(countedSplice, refusedSplice),
                         [](const auto& param) { return param.param == countedSplice ? "Spliced" : "Copied"; });

TEST(RelayLoad, ManyFlowsLeaveNoDescriptorsOrMemoryBehind) {
    const char* configured = std::getenv("CAPTURE_LOAD_FLOWS");
    const std::uint32_t flows = configured ? static_cast<std::uint32_t>(std::strtoul(configured, nullptr, 10)) : 10000;
    constexpr std::uint32_t wave = 100;
    if (!enoughDescriptors(8 * wave + 256)) GTEST_SKIP() << "descriptor limit too low";
    GateProcess gate;
    Relay relay(gate.endpoint());
    asio::io_context io;
    const auto runWave = [&](std::uint32_t first) {
        const Apps apps = startApps(io, relay.endpoint(), 't', first, wave);
        if (!runUntil(
                io, [&] { return allEnded(apps); }, 20s))
            return false;
        expectWhole(apps);
        return waitFor([&] { return relay.live() == 0; }, 5s);
    };
    // A first wave brings every allocator pool and buffer to its working size.
    ASSERT_TRUE(runWave(0));
    const int descriptorsBefore = openDescriptors();
    const long residentBefore = residentKiB();
    const auto begin = Clock::now();
    for (std::uint32_t first = wave; first < wave + flows; first += wave) {
        ASSERT_TRUE(runWave(first)) << "wave from " << first;
        if (HasFailure()) return;
    }
    const double took = millisecondsSince(begin);
    const long grown = residentKiB() - residentBefore;
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
#ifndef CAPTURE_UNDER_ASAN // its quarantine keeps freed memory resident
    EXPECT_LT(grown, 4 * 1024);
#endif
    EXPECT_EQ(gate.counters().tunnels, flows + wave);
    std::printf("[ figures  ] %u flows in waves of %u: %.0f ms (%.0f flows/s), descriptors %d -> %d, "
                "resident %+ld KiB\n",
                flows, wave, took, flows / took * 1000, descriptorsBefore, openDescriptors(), grown);
}

} // namespace
