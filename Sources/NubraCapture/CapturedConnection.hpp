#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "Bytes.hpp"
#include "Flow.hpp"
#include "GateConnection.hpp"

// Carries one captured TCP flow to the host's gate: reads the app's first
// bytes until the ClientHello names the server, asks the gate for a tunnel to
// it, then relays both directions until both have ended or anything fails.
// All state changes happen on the connection's own strand.
class CapturedConnection : public std::enable_shared_from_this<CapturedConnection> {
public:
    struct Settings {
        asio::ip::tcp::endpoint gate;          // 127.0.0.1:18887
        std::chrono::milliseconds deadline;    // 30 s from the connect step
        static Settings standard();
    };

    static constexpr std::size_t helloLimit = 65536;
    static constexpr std::size_t gateReadSize = 65536;

    // `strand` is the connection's serial queue; the flow's own completions
    // may run on it too.
    static std::shared_ptr<CapturedConnection> make(GateConnection::Executor strand, std::shared_ptr<Flow> flow,
                                                    std::string address, Settings settings = Settings::standard());

    // Opens the flow and runs the whole exchange; returns at once. The
    // connection keeps itself alive through its outstanding completions.
    void start();

private:
    CapturedConnection(GateConnection::Executor strand, std::shared_ptr<Flow> flow, std::string address,
                       Settings settings);

    void readHello(Bytes buffer);
    void connect(const std::string& host, Bytes hello);
    void send(Bytes data);
    void readAnswer(Bytes answer, Bytes hello);
    void pipeOut();
    void pipeIn();
    void deliver(Bytes data, bool isDone);
    void finishSide();
    void close();

    // Runs f on the connection's strand: at once when the completion already
    // runs there, else queued.
    template <class F>
    void onStrand(F&& f) { asio::dispatch(strand_, std::forward<F>(f)); }

    GateConnection::Executor strand_;
    std::shared_ptr<Flow> flow_;
    std::string address_;
    Settings settings_;
    GateConnection gate_;
    asio::steady_timer deadline_;
    bool isAccepted_ = false;
    bool isClosed_ = false;
    int finishedSides_ = 0;
};
