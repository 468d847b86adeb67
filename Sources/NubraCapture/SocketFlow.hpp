#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "Flow.hpp"
#include "GateConnection.hpp"

// A caught flow on Linux: the app's connection, redirected to the daemon's
// listener and accepted there. Refusing resets the connection; an orderly
// close of the write direction is a FIN.
class SocketFlow : public Flow {
public:
    explicit SocketFlow(asio::ip::tcp::socket socket);

    void open(Completion completion) override;
    void read(ReadCompletion completion) override;
    void write(Bytes data, Completion completion) override;
    void closeRead(std::optional<FlowError> error) override;
    void closeWrite(std::optional<FlowError> error) override;
    // Apps connect by address here; the name is never known.
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    asio::ip::tcp::socket* socket() override { return &socket_; }
    // Called once the connection has been reset (its reset has gone out),
    // whether by a refusal or by a close with the app's bytes unread.
    void onReset(std::function<void()> handler) { afterReset_ = std::move(handler); }

    // The app's original destination, before the redirect; nothing when
    // the kernel keeps no record of one.
    [[nodiscard]] static std::optional<asio::ip::tcp::endpoint> originalDestination(asio::ip::tcp::socket& socket);

private:
    static constexpr std::size_t readSize = 65536;
    void reset();
    void closeIfDone();

    asio::ip::tcp::socket socket_;
    // Reused by every read (one at a time), never zero-filled.
    std::unique_ptr<std::uint8_t[]> readBuffer_{new std::uint8_t[readSize]};
    std::function<void()> afterReset_;
    bool readClosed_ = false;
    bool writeClosed_ = false;
};
