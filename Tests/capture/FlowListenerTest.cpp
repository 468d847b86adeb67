#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/write.hpp>

#include "FlowListener.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"

namespace {

using namespace std::chrono_literals;

// A client of the listener's IPv4 address; -1 in the descriptor when the
// connect fails (errno kept).
support::FileDescriptor connectTo(std::uint16_t port) {
    support::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

// Everything the listener's side sent until its close: "served" for a
// connection that was handed on; empty for one reset or closed unserved.
std::string answer(const support::FileDescriptor& client) {
    std::string text;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A listener on its own event-loop thread whose every accepted connection is
// answered "served" and closed.
class Served {
public:
    explicit Served(FlowListener::Drain drain) : listener_(io_, drain) {}
    ~Served() {
        // A test that gave up early still ends its loop: the stop closes the
        // listeners, and a second stop changes nothing.
        if (thread_.joinable()) {
            stop();
            thread_.join();
        }
    }

    bool open() { return listener_.open(); }
    std::uint16_t port() const { return listener_.port(); }
    void run() {
        listener_.start([this](GateConnection::Executor, asio::ip::tcp::socket socket) {
            std::error_code ignored;
            asio::write(socket, asio::buffer(std::string_view("served")), ignored);
            socket.shutdown(asio::socket_base::shutdown_both, ignored);
            ++served;
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    void stop() {
        asio::post(io_, [this] { listener_.stop(); });
    }
    // On the loop, so that it accepts none of them first: `count` clients
    // connect (the kernel completes each in the listener's queue), then
    // the stop. Returns once that ran.
    std::vector<support::FileDescriptor> connectThenStop(int count) {
        std::promise<std::vector<support::FileDescriptor>> clients;
        asio::post(io_, [&] {
            std::vector<support::FileDescriptor> made;
            for (int i = 0; i < count; ++i) made.push_back(connectTo(port()));
            listener_.stop();
            clients.set_value(std::move(made));
        });
        return clients.get_future().get();
    }
    // The loop ends once the listeners have closed and every answer is out.
    void join() { thread_.join(); }

    std::atomic<int> served{0};

private:
    asio::io_context io_;
    FlowListener listener_;
    std::thread thread_;
};

TEST(FlowListener, ServesWhatItsQueueHoldsWhenStopped) {
    // Connections wait in the listener's queue when the stop comes: it must
    // hand every one on, never reset it.
    Served listener({50ms, 1000ms});
    ASSERT_TRUE(listener.open());
    listener.run();
    const auto clients = listener.connectThenStop(20);
    for (const auto& client : clients) {
        ASSERT_TRUE(client);
        EXPECT_EQ(answer(client), "served");
    }
    listener.join();
    EXPECT_EQ(listener.served, 20);
    errno = 0;
    EXPECT_FALSE(connectTo(listener.port())) << "still listening after the stop";
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(FlowListener, KeepsAcceptingUntilQuietThenCloses) {
    // After the stop, connections still arrive (caught just before it): each
    // is served while they keep coming, and the listener closes once none
    // has come for the quiet time.
    Served listener({400ms, 10000ms});
    ASSERT_TRUE(listener.open());
    listener.run();
    ASSERT_EQ(answer(connectTo(listener.port())), "served");
    const auto stopped = std::chrono::steady_clock::now();
    listener.stop();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(50ms);
        auto client = connectTo(listener.port());
        ASSERT_TRUE(client) << "refused " << i << " during the drain";
        EXPECT_EQ(answer(client), "served");
    }
    listener.join();
    const auto open = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(open, 600ms); // four arrivals 50 ms apart, then 400 ms of quiet
    EXPECT_LT(open, 9000ms);
    EXPECT_EQ(listener.served, 5);
}

TEST(FlowListener, ClosesAtTheLimitWhateverKeepsComing) {
    Served listener({300ms, 800ms});
    ASSERT_TRUE(listener.open());
    listener.run();
    const auto stopped = std::chrono::steady_clock::now();
    listener.stop();
    std::atomic<bool> done{false};
    std::thread arrivals([&] {
        // A connection every 30 ms for at most 3 s: never quiet for 300 ms.
        for (int i = 0; i < 100 && !done; ++i) {
            if (auto client = connectTo(listener.port()); !client) break;
            std::this_thread::sleep_for(30ms);
        }
    });
    listener.join();
    done = true;
    arrivals.join();
    const auto open = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(open, 800ms);
    EXPECT_LT(open, 2500ms);
}

} // namespace
