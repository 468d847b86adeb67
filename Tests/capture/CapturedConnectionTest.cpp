#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "CapturedConnection.hpp"
#include "Support/FileDescriptor.hpp"
#include "GateProtocol.hpp"
#include "TestHello.hpp"

namespace {

using namespace std::chrono_literals;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The app's side of a captured flow, scripted by the test. Completions run on
// the test's io_context, as a platform's flow would call back later.
class MemoryFlow : public Flow {
public:
    explicit MemoryFlow(asio::io_context& io) : io_(io) {}

    std::error_code openError;
    std::optional<std::string> hostname;
    bool failWrites = false;

    // What the app sends next: data, or an empty buffer for "finished".
    void push(Bytes data) {
        input_.push_back(std::move(data));
        serve();
    }
    void finish() { push({}); }

    Bytes written;
    std::vector<Bytes> writes;
    int readCloses = 0, writeCloses = 0;
    std::optional<FlowError> readError, writeError;
    bool writeClosedBeforeRead = false;

    bool closed() const { return readCloses > 0 && writeCloses > 0; }

    void open(Completion completion) override {
        asio::post(io_, [this, completion = std::move(completion)] { completion(openError); });
    }
    void read(ReadCompletion completion) override {
        pending_ = std::move(completion);
        serve();
    }
    void write(Bytes data, Completion completion) override {
        const bool fail = failWrites;
        if (!fail) {
            written.insert(written.end(), data.begin(), data.end());
            writes.push_back(std::move(data));
        }
        asio::post(io_, [completion = std::move(completion), fail] {
            completion(fail ? std::make_error_code(std::errc::broken_pipe) : std::error_code{});
        });
    }
    void closeRead(std::optional<FlowError> error) override {
        ++readCloses;
        readError = error;
        // As a platform flow does, end an outstanding read.
        if (pending_) {
            asio::post(io_, [completion = std::move(pending_)] {
                completion(std::nullopt, std::make_error_code(std::errc::operation_canceled));
            });
            pending_ = nullptr;
        }
    }
    void closeWrite(std::optional<FlowError> error) override {
        if (readCloses == 0 && writeCloses == 0) writeClosedBeforeRead = true;
        ++writeCloses;
        writeError = error;
    }
    std::optional<std::string> remoteHostname() const override { return hostname; }

private:
    void serve() {
        if (!pending_ || input_.empty()) return;
        auto completion = std::move(pending_);
        pending_ = nullptr;
        Bytes data = std::move(input_.front());
        input_.pop_front();
        asio::post(io_, [completion = std::move(completion), data = std::move(data)]() mutable {
            completion(std::move(data), {});
        });
    }

    asio::io_context& io_;
    std::deque<Bytes> input_;
    ReadCompletion pending_;
};

// A gate of the test's own on an ephemeral loopback port: accepts one
// connection, reads the request header, then runs the test's script on the
// socket in its own thread.
class TestGate {
public:
    using Script = std::function<void(TestGate&, int fd)>;

    explicit TestGate(Script script) : script_(std::move(script)) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "gate listener";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestGate() {
        stop_ = true;
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }

    // Bytes the gate received after the request header, until `until` bytes
    // or the end of the app's side or the time limit.
    Bytes receive(int fd, std::size_t until = SIZE_MAX, std::chrono::milliseconds limit = 5s) {
        Bytes got;
        const auto stop = std::chrono::steady_clock::now() + limit;
        while (got.size() < until && std::chrono::steady_clock::now() < stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[65536];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                sawEnd = true;
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    static void sendText(int fd, std::string_view s) {
        while (!s.empty()) {
            const auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    std::atomic<bool> sawEnd{false};
    std::mutex lock;
    std::string request; // the header the relay sent
    Bytes early;         // bytes after the header before any answer
    Bytes tunnel;        // what reached the gate through the tunnel

    std::string requestText() {
        std::lock_guard guard(lock);
        return request;
    }
    Bytes tunnelBytes() {
        std::lock_guard guard(lock);
        return tunnel;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const support::FileDescriptor accepted(::accept(listener_.get(), nullptr, nullptr));
            if (!accepted) continue;
            const int fd = accepted.get();
            ++connections;
            std::string header;
            char c;
            while (header.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) header += c;
            {
                std::lock_guard guard(lock);
                request = header;
            }
            script_(*this, fd);
            done = true;
        }
    }

    Script script_;
    support::FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The usual gate: accepts, then collects the tunnel until the app's end.
void acceptAndCollect(TestGate& gate, int fd) {
    const Bytes early = gate.receive(fd, SIZE_MAX, 100ms);
    TestGate::sendText(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    Bytes rest = gate.receive(fd);
    std::lock_guard guard(gate.lock);
    gate.early = early;
    gate.tunnel = rest;
}

template <class Predicate>
bool runUntil(asio::io_context& io, Predicate done, std::chrono::milliseconds limit = 5s) {
    const auto stop = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= stop) return false;
        io.restart();
        io.run_for(5ms);
    }
    return true;
}

Bytes hello(const std::string& name) {
    return testHello(name);
}

Bytes concat(Bytes a, std::string_view b) {
    std::string joined = text(a);
    joined += b;
    return bytes(joined);
}

struct Fixture {
    asio::io_context io;
    std::shared_ptr<MemoryFlow> flow = std::make_shared<MemoryFlow>(io);

    void start(asio::ip::tcp::endpoint gate, std::chrono::milliseconds deadline = 5s,
               std::string address = "198.18.0.9") {
        startWith({gate, deadline}, std::move(address));
    }
    void startWith(CapturedConnection::Settings settings, std::string address = "198.18.0.9") {
        auto made = CapturedConnection::make(asio::make_strand(io), flow, std::move(address), std::move(settings));
        connection = made;
        made->start();
    }
    // Nothing but its outstanding completions keeps a connection alive.
    std::weak_ptr<CapturedConnection> connection;
    void expectClosed(std::optional<FlowError> error) {
        ASSERT_TRUE(runUntil(io, [&] { return flow->closed(); }));
        io.restart();
        io.run_for(50ms); // late completions must not close again
        // The read direction is closed only by the connection's close; an
        // orderly end may have closed the write direction once before it.
        EXPECT_EQ(flow->readCloses, 1);
        EXPECT_LE(flow->writeCloses, error ? 1 : 2);
        EXPECT_EQ(flow->readError, error);
        EXPECT_EQ(flow->writeError, error);
        // Closed, it is gone: it and its flow do not hold each other.
        EXPECT_TRUE(runUntil(
            io, [&] { return connection.expired(); }, 1s));
    }
};

std::string requestFor(const std::string& host) {
    return text(GateProtocol::request(host, 443));
}

TEST(CapturedConnection, AppClosesWithoutSending) {
    TestGate gate(acceptAndCollect);
    Fixture f;
    f.start(gate.endpoint());
    f.flow->finish();
    f.expectClosed(FlowError::refused);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.connections, 0);
}

TEST(CapturedConnection, FlowOpenFails) {
    TestGate gate(acceptAndCollect);
    Fixture f;
    f.flow->openError = std::make_error_code(std::errc::connection_aborted);
    f.start(gate.endpoint());
    f.expectClosed(FlowError::refused);
    EXPECT_EQ(gate.connections, 0);
}

TEST(CapturedConnection, NonTlsBytesGoToTheFallbackHost) {
    struct Case {
        std::optional<std::string> hostname;
        std::string expectedHost;
    } cases[] = {{"named.example", "named.example"}, {std::nullopt, "198.18.0.9"}, {"bad\r\nname", "198.18.0.9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedHost);
        TestGate gate(acceptAndCollect);
        Fixture f;
        f.flow->hostname = c.hostname;
        f.start(gate.endpoint());
        f.flow->push(bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(runUntil(f.io, [&] { return !gate.requestText().empty(); }));
        EXPECT_EQ(gate.requestText(), requestFor(c.expectedHost));
        f.flow->finish();
        f.expectClosed(std::nullopt); // the gate then ends its side too
        ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
        EXPECT_EQ(text(gate.tunnelBytes()), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    }
}

TEST(CapturedConnection, NoNameAndNoAddressIsRefused) {
    TestGate gate(acceptAndCollect);
    Fixture f;
    f.start(gate.endpoint(), 5s, ""); // the original destination was unknown
    f.flow->push(bytes("GET / HTTP/1.1\r\n\r\n"));
    f.expectClosed(FlowError::refused);
    EXPECT_EQ(gate.connections, 0);
}

TEST(CapturedConnection, HelloInThreeReadsReachesTheGateAfterAcceptance) {
    TestGate gate(acceptAndCollect);
    Fixture f;
    f.start(gate.endpoint());
    const Bytes h = hello("chat.example.com");
    const std::size_t third = h.size() / 3;
    f.flow->push(Bytes(h.begin(), h.begin() + static_cast<long>(third)));
    f.io.run_for(20ms);
    f.flow->push(Bytes(h.begin() + static_cast<long>(third), h.begin() + static_cast<long>(2 * third)));
    f.io.restart();
    f.io.run_for(20ms);
    EXPECT_EQ(gate.connections, 0);
    f.flow->push(Bytes(h.begin() + static_cast<long>(2 * third), h.end()));
    ASSERT_TRUE(runUntil(f.io, [&] { return !gate.requestText().empty(); }));
    EXPECT_EQ(gate.requestText(), requestFor("chat.example.com"));
    f.flow->push(bytes("after"));
    f.flow->finish();
    ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
    f.expectClosed(std::nullopt);
    EXPECT_TRUE(gate.early.empty());
    EXPECT_EQ(gate.tunnelBytes(), concat(h, "after"));
}

TEST(CapturedConnection, HelloThatNeverCompletesFallsBackAtTheLimit) {
    TestGate gate(acceptAndCollect);
    Fixture f;
    f.start(gate.endpoint());
    // A handshake record that announces more than will ever come.
    Bytes all = bytes(std::string("\x16\3\1\xFF\xFF\1\xFF\xFF\xFF", 9) + std::string(70000 - 9, '\0'));
    for (std::size_t at = 0; at < 60000; at += 10000) {
        f.flow->push(Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + 10000)));
    }
    f.io.run_for(50ms);
    EXPECT_EQ(gate.connections, 0); // 60,000 bytes: still waiting for a name
    f.flow->push(Bytes(all.begin() + 60000, all.end()));
    f.flow->finish();
    ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
    f.expectClosed(std::nullopt);
    EXPECT_EQ(gate.requestText(), requestFor("198.18.0.9"));
    EXPECT_EQ(gate.tunnelBytes(), all);
}

TEST(CapturedConnection, ServerBytesInTheAnswerReadGoFirstToTheApp) {
    TestGate gate([](TestGate& g, int fd) {
        TestGate::sendText(fd, "HTTP/1.1 200 OK\r\n\r\nSERVER-FIRST");
        g.receive(fd, hello("a.example").size());
        TestGate::sendText(fd, "MORE");
        ::shutdown(fd, SHUT_WR);
        g.receive(fd);
    });
    Fixture f;
    f.start(gate.endpoint());
    f.flow->push(hello("a.example"));
    ASSERT_TRUE(runUntil(f.io, [&] { return f.flow->writeCloses > 0; }));
    ASSERT_FALSE(f.flow->writes.empty());
    EXPECT_EQ(text(f.flow->writes.front()), "SERVER-FIRST");
    EXPECT_EQ(text(f.flow->written), "SERVER-FIRSTMORE");
    f.flow->finish();
    f.expectClosed(std::nullopt);
}

TEST(CapturedConnection, RefusalsBeforeAcceptance) {
    struct Case {
        const char* what;
        TestGate::Script script;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {"403",
         [](TestGate& g, int fd) {
             TestGate::sendText(fd, "HTTP/1.1 403 Forbidden\r\n\r\n");
             g.receive(fd);
         },
         5s},
        {"gate ends before the header", [](TestGate&, int fd) { TestGate::sendText(fd, "HTTP/1.1 200 OK\r\n"); }, 5s},
        {"silence past the deadline", [](TestGate& g, int fd) { g.receive(fd, SIZE_MAX, 2s); }, 200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate gate(c.script);
        Fixture f;
        f.start(gate.endpoint(), c.deadline);
        f.flow->push(hello("a.example"));
        f.expectClosed(FlowError::refused);
        EXPECT_TRUE(f.flow->written.empty());
        ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
        EXPECT_EQ(gate.requestText(), requestFor("a.example"));
        EXPECT_TRUE(gate.tunnelBytes().empty()); // the hello never went out
        EXPECT_TRUE(gate.sawEnd || std::string(c.what) == "gate ends before the header");
    }
}

TEST(CapturedConnection, NoGateListeningClosesAtOnce) {
    // A port that nothing listens on.
    asio::io_context probe;
    asio::ip::tcp::acceptor acceptor(probe, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto closedPort = acceptor.local_endpoint();
    acceptor.close();

    Fixture f;
    f.start(closedPort, 30s);
    const auto begin = std::chrono::steady_clock::now();
    f.flow->push(hello("a.example"));
    f.expectClosed(FlowError::refused);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

TEST(CapturedConnection, AppHalfCloseThenGateEnds) {
    TestGate gate([](TestGate& g, int fd) {
        TestGate::sendText(fd, "HTTP/1.1 200 OK\r\n\r\n");
        Bytes got = g.receive(fd); // until the app's final message
        TestGate::sendText(fd, "pong after your end");
        std::this_thread::sleep_for(50ms);
        std::lock_guard guard(g.lock);
        g.tunnel = got;
    });
    Fixture f;
    f.start(gate.endpoint());
    f.flow->push(hello("a.example"));
    f.flow->push(bytes("ping"));
    f.flow->finish();
    f.expectClosed(std::nullopt);
    EXPECT_TRUE(gate.sawEnd);
    EXPECT_EQ(text(f.flow->written), "pong after your end");
    EXPECT_TRUE(f.flow->writeClosedBeforeRead);
    EXPECT_EQ(gate.tunnelBytes(), concat(hello("a.example"), "ping"));
}

TEST(CapturedConnection, GateHalfCloseThenAppEnds) {
    TestGate gate([](TestGate& g, int fd) {
        TestGate::sendText(fd, "HTTP/1.1 200 OK\r\n\r\nbye");
        ::shutdown(fd, SHUT_WR);
        Bytes got = g.receive(fd);
        std::lock_guard guard(g.lock);
        g.tunnel = got;
    });
    Fixture f;
    f.start(gate.endpoint());
    f.flow->push(hello("a.example"));
    ASSERT_TRUE(runUntil(f.io, [&] { return f.flow->writeCloses == 1; }));
    EXPECT_EQ(f.flow->writeError, std::nullopt);
    EXPECT_EQ(f.flow->readCloses, 0); // the app may still send
    EXPECT_EQ(text(f.flow->written), "bye");
    f.flow->push(bytes("late words"));
    f.flow->finish();
    ASSERT_TRUE(runUntil(f.io, [&] { return f.flow->readCloses == 1; }));
    EXPECT_EQ(f.flow->readError, std::nullopt);
    ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
    EXPECT_EQ(gate.tunnelBytes(), concat(hello("a.example"), "late words"));
    EXPECT_TRUE(gate.sawEnd);
}

TEST(CapturedConnection, ErrorAfterAcceptanceIsAnOrderlyClose) {
    TestGate gate([](TestGate& g, int fd) {
        TestGate::sendText(fd, "HTTP/1.1 200 OK\r\n\r\nserver bytes");
        g.receive(fd);
    });
    Fixture f;
    f.flow->failWrites = true;
    f.start(gate.endpoint());
    f.flow->push(hello("a.example"));
    f.expectClosed(std::nullopt);
    ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
    EXPECT_TRUE(gate.sawEnd); // the gate connection was cancelled
}

// A ClientHello naming `name` after `padding` bytes of filler: cipher
// suites first (at most 65,532 bytes), then a padding extension; cut into
// records of 16 KiB.
Bytes paddedHello(const std::string& name, std::size_t padding) {
    const auto be = [](std::size_t value, int width) {
        std::string out;
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
        return out;
    };
    const std::size_t suites = std::min<std::size_t>(padding, 65532) & ~std::size_t{1};
    const std::size_t extra = padding - suites;
    const std::string pad = extra > 0 ? be(21, 2) + be(extra, 2) + std::string(extra, '\0') : std::string();
    const std::string sni =
        be(0, 2) + be(name.size() + 5, 2) + be(name.size() + 3, 2) + '\0' + be(name.size(), 2) + name;
    const std::string extensions = pad + sni;
    const std::string body = std::string("\3\3") + std::string(32, '\7') + std::string(1, '\0') + be(suites + 2, 2) +
                             std::string(suites, '\x13') + std::string("\x13\1\1\0", 4) + be(extensions.size(), 2) +
                             extensions;
    std::string message(1, '\1');
    message += be(body.size(), 3);
    message += body;
    std::string records;
    for (std::size_t at = 0; at < message.size(); at += 16384) {
        const auto piece = message.substr(at, 16384);
        records += std::string("\x16\3\1", 3) + be(piece.size(), 2) + piece;
    }
    return Bytes(records.begin(), records.end());
}

// The gate is asked only for DNS host names, and only for a name within the
// first 65,536 bytes; every other name gives the flow's address.
TEST(CapturedConnection, OnlyHostNamesWithinTheLimitReachTheGate) {
    struct Case {
        const char* what;
        Bytes first; // the app's first bytes, in one read
        std::string host;
    } cases[] = {
        {"a host name", hello("a.capture.test"), "a.capture.test"},
        {"an A-label", hello("xn--bcher-kva.example"), "xn--bcher-kva.example"},
        {"raw UTF-8", hello("\xC3\xBC"), "198.18.0.9"},
        {"a port", hello("a.capture.test:22"), "198.18.0.9"},
        {"a bracketed literal", hello("[::1]"), "198.18.0.9"},
        {"user info", hello("user@a.capture.test"), "198.18.0.9"},
        {"a path, query and fragment", hello("a.capture.test/x?y#z"), "198.18.0.9"},
        {"percent escapes", hello("a.capture.test%0d%0a"), "198.18.0.9"},
        {"65,000 bytes of name", paddedHello(std::string(65000, 'a'), 0), "198.18.0.9"},
        {"a name within 65,536 bytes", paddedHello("near.example", 65000), "near.example"},
        {"a name beyond 65,536 bytes", paddedHello("far.example", 66000), "198.18.0.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate gate(acceptAndCollect);
        Fixture f;
        f.start(gate.endpoint());
        f.flow->push(c.first);
        ASSERT_TRUE(runUntil(f.io, [&] { return !gate.requestText().empty(); }));
        EXPECT_EQ(gate.requestText(), requestFor(c.host));
        f.flow->finish();
        ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
        f.expectClosed(std::nullopt);
        EXPECT_EQ(gate.tunnelBytes(), c.first); // the bytes themselves go on unchanged
    }
}

// A flow that has not sent its ClientHello by the hello deadline is refused,
// and the gate never hears of it.
TEST(CapturedConnection, HelloDeadline) {
    const Bytes whole = hello("a.example");
    struct Case {
        const char* what;
        Bytes sent;
    } cases[] = {
        {"nothing", {}},
        {"half a hello", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate gate(acceptAndCollect);
        Fixture f;
        CapturedConnection::Settings settings{gate.endpoint(), 5s};
        settings.helloDeadline = 100ms;
        const auto begin = std::chrono::steady_clock::now();
        f.startWith(settings);
        if (!c.sent.empty()) f.flow->push(c.sent);
        f.expectClosed(FlowError::refused);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
        EXPECT_EQ(gate.connections, 0);
    }
}

// A gate that is not the host's gets no byte: not even the CONNECT line;
// and one that stops being the host's while the daemon connects gets none
// either.
TEST(CapturedConnection, UntrustedGateGetsNothing) {
    struct Case {
        const char* what;
        bool beforeConnecting, onceConnected; // the answers to the two questions
        bool reached;                         // the gate saw a connection
        bool relayed;
    } cases[] = {
        {"trusted", true, true, true, true},
        {"untrusted", false, false, false, false},
        {"changed while connecting", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate gate(acceptAndCollect);
        Fixture f;
        int asked = 0;
        CapturedConnection::Settings settings{gate.endpoint(), 5s};
        settings.gateIsTrusted = [&] { return ++asked == 1 ? c.beforeConnecting : c.onceConnected; };
        f.startWith(settings);
        f.flow->push(hello("a.example"));
        if (c.relayed) {
            ASSERT_TRUE(runUntil(f.io, [&] { return !gate.requestText().empty(); }));
            f.flow->finish();
            f.expectClosed(std::nullopt);
        } else {
            f.expectClosed(FlowError::refused);
            if (c.reached) {
                ASSERT_TRUE(runUntil(f.io, [&] { return gate.done.load(); }));
            }
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(gate.requestText(), "");
        }
        EXPECT_EQ(gate.connections > 0, c.reached);
        EXPECT_EQ(asked, c.beforeConnecting ? 2 : 1);
    }
}

} // namespace
