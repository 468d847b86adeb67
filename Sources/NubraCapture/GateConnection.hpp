#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/io_context.hpp>

#include "Bytes.hpp"

// A TCP client to the host's gate with half-close and completions on the
// owning connection's strand, standing for the platform's connection object.
class GateConnection {
public:
    using Executor = asio::strand<asio::io_context::executor_type>;
    enum class State { setup, waiting, preparing, ready, failed, cancelled };
    using StateHandler = std::function<void(State)>;
    using SendCompletion = std::function<void(std::error_code)>;
    using ReceiveCompletion = std::function<void(std::optional<Bytes> content, bool isComplete, std::error_code)>;

    GateConnection(Executor executor, asio::ip::tcp::endpoint endpoint);
    GateConnection(const GateConnection&) = delete;
    GateConnection& operator=(const GateConnection&) = delete;

    // Handlers run on the strand. A refused connection is `waiting`.
    void setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
    void start();
    // Content as one message, or no content with `isFinal` to end the sending
    // direction (a TCP half-close).
    void send(std::optional<Bytes> content, bool isFinal, SendCompletion completion);
    // 1 to maximumLength bytes; `isComplete` once the gate ended its side.
    // One receive at a time.
    void receive(std::size_t maximumLength, ReceiveCompletion completion);
    void cancel();
    // The connection's socket, for a relay that splices to and from it.
    asio::ip::tcp::socket& socket() { return socket_; }

private:
    void enter(State state);

    asio::ip::tcp::socket socket_;
    asio::ip::tcp::endpoint endpoint_;
    StateHandler stateHandler_;
    State state_ = State::setup;
    // Lets a connect completion that outlives this object see that it did.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Reused by every receive, never zero-filled.
    std::unique_ptr<std::uint8_t[]> receiveBuffer_;
    std::size_t receiveCapacity_ = 0;
};
