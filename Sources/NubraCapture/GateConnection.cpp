#include "GateConnection.hpp"

#include <memory>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

GateConnection::GateConnection(Executor executor, asio::ip::tcp::endpoint endpoint)
    : socket_(executor), endpoint_(endpoint) {}

void GateConnection::enter(State state) {
    state_ = state;
    if (stateHandler_) {
        auto handler = stateHandler_; // the handler may replace itself
        handler(state);
    }
}

void GateConnection::start() {
    enter(State::preparing);
    socket_.async_connect(endpoint_, [this, alive = std::weak_ptr<int>(alive_)](std::error_code error) {
        if (alive.expired() || state_ == State::cancelled) return;
        if (!error) {
            enter(State::ready);
        } else if (error == asio::error::connection_refused) {
            enter(State::waiting);
        } else {
            enter(State::failed);
        }
    });
}

void GateConnection::send(std::optional<Bytes> content, bool isFinal, SendCompletion completion) {
    if (!content || content->empty()) {
        std::error_code error;
        if (isFinal) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        asio::post(socket_.get_executor(), [completion = std::move(completion), error] { completion(error); });
        return;
    }
    auto owned = std::make_shared<Bytes>(std::move(*content));
    asio::async_write(socket_, asio::buffer(*owned),
                      [this, owned, isFinal, completion = std::move(completion)](std::error_code error, std::size_t) {
                          if (!error && isFinal) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
                          completion(error);
                      });
}

void GateConnection::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    if (receiveCapacity_ < maximumLength) {
        receiveBuffer_.reset(new std::uint8_t[maximumLength]);
        receiveCapacity_ = maximumLength;
    }
    const std::uint8_t* data = receiveBuffer_.get();
    socket_.async_read_some(asio::buffer(receiveBuffer_.get(), maximumLength),
                            [data, completion = std::move(completion)](std::error_code error, std::size_t n) {
                                if (error == asio::error::eof) return completion(std::nullopt, true, {});
                                if (error) return completion(std::nullopt, false, error);
                                completion(Bytes(data, data + n), false, {});
                            });
}

void GateConnection::cancel() {
    std::error_code ignored;
    socket_.close(ignored);
    enter(State::cancelled);
}
