#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "GateConnection.hpp"

// The daemon's loopback listeners: 127.0.0.1 and ::1 on one port, since the
// redirect names one port. Each accepted connection comes with a strand of
// its own. All of it runs on the event loop.
class FlowListener {
public:
    using Accepted = std::function<void(GateConnection::Executor strand, asio::ip::tcp::socket socket)>;

    // How long stop() waits for the flows already on their way: until no
    // connection has arrived for `quiet`, and at most `limit`.
    struct Drain {
        std::chrono::milliseconds quiet{200};
        std::chrono::milliseconds limit{2000};
    };

    explicit FlowListener(asio::io_context& io);
    FlowListener(asio::io_context& io, Drain drain);
    ~FlowListener();
    FlowListener(const FlowListener&) = delete;
    FlowListener& operator=(const FlowListener&) = delete;

    // Binds both addresses on one free port; without an IPv6 loopback the
    // IPv4 one serves alone. False: no port could be bound.
    [[nodiscard]] bool open();
    // The port both listeners share; 0 before open().
    std::uint16_t port() const;
    // Starts accepting; every connection accepted from now until the close
    // goes to `accepted`, none is dropped.
    void start(Accepted accepted);
    // Closes the listeners once the connections already on their way have
    // come: a connection the rules caught just before they stopped may be
    // in a listener's queue, or still on its way into it, and closing then
    // would reset it. So the listeners keep accepting until `quiet` passes
    // with no new connection (at most `limit`), then take whatever their
    // queues still hold, and close. Safe to call more than once.
    void stop();
    // True once stop() has closed the listeners.
    bool isClosed() const { return isClosed_; }

private:
    void accept(asio::ip::tcp::acceptor& acceptor);
    void closeWhenQuiet(std::uint64_t seen, std::chrono::steady_clock::time_point began);
    void serve(asio::ip::tcp::socket socket, GateConnection::Executor strand);

    asio::io_context& io_;
    Drain drain_;
    // The listeners' serial queue: accepting, retrying and closing never overlap.
    GateConnection::Executor strand_;
    asio::steady_timer quiet_;
    std::unique_ptr<asio::ip::tcp::acceptor> listener4_, listener6_;
    Accepted accepted_;
    std::uint64_t count_ = 0; // connections accepted so far
    bool isStopping_ = false;
    bool isClosed_ = false;
};
