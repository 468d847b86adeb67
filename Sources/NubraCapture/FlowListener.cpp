#include "FlowListener.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

FlowListener::FlowListener(asio::io_context& io) : FlowListener(io, Drain{}) {}

FlowListener::FlowListener(asio::io_context& io, Drain drain)
    : io_(io), drain_(drain), strand_(asio::make_strand(io)), quiet_(strand_) {}

FlowListener::~FlowListener() {
    // The event loop has ended: nothing else touches the listeners now.
    std::error_code ignored;
    if (listener4_) listener4_->close(ignored);
    if (listener6_) listener6_->close(ignored);
}

bool FlowListener::open() {
    using asio::ip::tcp;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto four = std::make_unique<tcp::acceptor>(strand_);
        std::error_code error;
        four->open(tcp::v4(), error);
        if (!error) four->bind({asio::ip::address_v4::loopback(), 0}, error);
        if (!error) four->listen(asio::socket_base::max_listen_connections, error);
        if (error) return false;
        const std::uint16_t port = four->local_endpoint(error).port();
        if (error) return false;
        auto six = std::make_unique<tcp::acceptor>(strand_);
        six->open(tcp::v6(), error);
        if (!error) six->set_option(asio::ip::v6_only(true), error);
        if (!error) six->bind({asio::ip::address_v6::loopback(), port}, error);
        if (!error) six->listen(asio::socket_base::max_listen_connections, error);
        if (error == asio::error::address_in_use) continue; // the port is taken on ::1: another one
        listener4_ = std::move(four);
        if (!error) listener6_ = std::move(six); // else no IPv6 loopback here
        return true;
    }
    return false;
}

std::uint16_t FlowListener::port() const {
    std::error_code error;
    return listener4_ ? listener4_->local_endpoint(error).port() : 0;
}

void FlowListener::start(Accepted accepted) {
    accepted_ = std::move(accepted);
    asio::post(strand_, [this] {
        if (listener4_) accept(*listener4_);
        if (listener6_) accept(*listener6_);
    });
}

void FlowListener::serve(asio::ip::tcp::socket socket, GateConnection::Executor strand) {
    ++count_;
    accepted_(std::move(strand), std::move(socket));
}

void FlowListener::accept(asio::ip::tcp::acceptor& acceptor) {
    auto strand = asio::make_strand(io_);
    acceptor.async_accept(
        strand,
        asio::bind_executor(strand_, [this, &acceptor, strand](std::error_code error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted) return;
            if (!error) {
                // Accepted just before the close, too: served, not dropped.
                serve(std::move(socket), strand);
                if (!isClosed_) accept(acceptor);
                return;
            }
            if (!isClosed_) {
                // Out of descriptors or memory, say: try again a little later
                // rather than spin.
                auto retry = std::make_shared<asio::steady_timer>(strand_, std::chrono::milliseconds(50));
                retry->async_wait([this, &acceptor, retry](std::error_code waitError) {
                    if (!waitError && !isClosed_) accept(acceptor);
                });
            }
        }));
}

void FlowListener::stop() {
    asio::post(strand_, [this] {
        if (isStopping_) return;
        isStopping_ = true;
        closeWhenQuiet(count_, std::chrono::steady_clock::now());
    });
}

void FlowListener::closeWhenQuiet(std::uint64_t seen, std::chrono::steady_clock::time_point began) {
    quiet_.expires_after(drain_.quiet);
    quiet_.async_wait([this, seen, began](std::error_code error) {
        if (error) return;
        if (count_ != seen && std::chrono::steady_clock::now() - began < drain_.limit) {
            return closeWhenQuiet(count_, began);
        }
        isClosed_ = true;
        for (auto* listener : {listener4_.get(), listener6_.get()}) {
            if (!listener) continue;
            // What the queue holds now is served before the close.
            std::error_code status;
            listener->non_blocking(true, status);
            while (!status) {
                auto strand = asio::make_strand(io_);
                asio::ip::tcp::socket socket(strand);
                listener->accept(socket, status);
                if (!status) serve(std::move(socket), strand);
            }
            std::error_code ignored;
            listener->close(ignored);
        }
    });
}
