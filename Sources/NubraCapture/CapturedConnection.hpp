#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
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
#include "Support/FileDescriptor.hpp"

// Carries one captured TCP flow to the host's gate: reads the app's first
// bytes until the ClientHello names the server, asks the gate for a tunnel to
// it, then relays both directions until both have ended or anything fails.
// All state changes happen on the connection's own strand.
//
// Splicing into a socket whose peer has gone raises SIGPIPE: a process that
// relays must ignore that signal (the daemon does).
class CapturedConnection : public std::enable_shared_from_this<CapturedConnection> {
public:
    // How the relay moves bytes once the gate has accepted: splice(2) as
    // the kernel offers it (nothing: always the copy path). Tests put a
    // stand-in here.
    using Splice = ssize_t (*)(int in, loff_t* inOffset, int out, loff_t* outOffset, std::size_t length,
                               unsigned flags);

    struct Settings {
        asio::ip::tcp::endpoint gate;       // 127.0.0.1:18887
        std::chrono::milliseconds deadline; // 30 s from the connect step
        Splice splice = ::splice;
        // From the start until the ClientHello has come: a flow still
        // without one then is closed (refused).
        std::chrono::milliseconds helloDeadline{10000};
        // Asked before the gate is connected to and again once its
        // connection is up, before any byte goes to it: false closes the
        // flow (refused). Nothing: every gate is.
        std::function<bool()> gateIsTrusted{};
        static Settings standard();
    };

    static constexpr std::size_t helloLimit = 65536;
    static constexpr std::size_t gateReadSize = 65536;
    // What one splice asks for: a pipe's default size, the most it holds.
    static constexpr std::size_t pipeCapacity = 65536;

    // `strand` is the connection's serial queue; the flow's own completions
    // may run on it too.
    // `waiting` is held until the flow's first bytes have settled the
    // gate's target (or the connection closes), then let go.
    [[nodiscard]] static std::shared_ptr<CapturedConnection> make(GateConnection::Executor strand,
                                                                  std::shared_ptr<Flow> flow, std::string address,
                                                                  Settings settings = Settings::standard(),
                                                                  std::shared_ptr<void> waiting = {});

    // Opens the flow and runs the whole exchange; returns at once. The
    // connection keeps itself alive through its outstanding completions.
    void start();

private:
    CapturedConnection(GateConnection::Executor strand, std::shared_ptr<Flow> flow, std::string address,
                       Settings settings, std::shared_ptr<void> waiting);

    void readHello(Bytes buffer);
    void connect(const std::string& host, Bytes hello);
    void send(Bytes data);
    void readAnswer(Bytes answer, Bytes hello);
    void pipeOut();
    void pipeIn();
    void deliver(Bytes data, bool isDone);
    void finishSide();
    void close();

    // The zero-copy relay: per direction the kernel moves the bytes from one
    // socket into a pipe of the flow's own and on into the other socket,
    // never more than the pipe holds at once (which bounds what a slow
    // reader makes the daemon keep). A direction whose first splice the
    // kernel refuses takes the copy path instead.
    enum Direction { out = 0, in = 1 }; // app to gate, gate to app
    // Takes both buffers only when it starts (true); false: the copy path.
    [[nodiscard]] bool startSplicing(Bytes& hello, Bytes& serverBytes);
    void pump(Direction direction);
    void endDirection(Direction direction);
    struct Pipe {
        support::FileDescriptor readEnd, writeEnd;
        std::size_t pending = 0; // bytes in the pipe
        bool moved = false;      // the kernel took bytes on this path once
        bool ended = false;      // the sending side finished
    };

    // Runs f on the connection's strand: at once when the completion already
    // runs there, else queued.
    template <class F>
    void onStrand(F&& f) {
        asio::dispatch(strand_, std::forward<F>(f));
    }

    GateConnection::Executor strand_;
    std::shared_ptr<Flow> flow_;
    std::string address_;
    Settings settings_;
    GateConnection gate_;
    asio::steady_timer deadline_;
    std::array<Pipe, 2> pipes_;
    std::shared_ptr<void> waiting_; // until the first bytes settled the target
    bool isReadingHello_ = true;
    bool isAccepted_ = false;
    bool isClosed_ = false;
    int finishedSides_ = 0;
};
