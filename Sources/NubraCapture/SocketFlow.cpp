#include "SocketFlow.hpp"

#include <arpa/inet.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <utility>

#include <asio/post.hpp>
#include <asio/write.hpp>

SocketFlow::SocketFlow(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void SocketFlow::open(Completion completion) {
    asio::post(socket_.get_executor(), [completion = std::move(completion)] { completion({}); });
}

void SocketFlow::read(ReadCompletion completion) {
    const std::uint8_t* data = readBuffer_.get();
    socket_.async_read_some(asio::buffer(readBuffer_.get(), readSize),
                            [data, completion = std::move(completion)](std::error_code error, std::size_t n) {
                                if (error == asio::error::eof) return completion(Bytes{}, {});
                                if (error) return completion(std::nullopt, error);
                                completion(Bytes(data, data + n), {});
                            });
}

void SocketFlow::write(Bytes data, Completion completion) {
    auto owned = std::make_shared<Bytes>(std::move(data));
    asio::async_write(
        socket_, asio::buffer(*owned),
        [owned, completion = std::move(completion)](std::error_code error, std::size_t) { completion(error); });
}

void SocketFlow::reset() {
    if (!socket_.is_open()) return;
    std::error_code error;
    // A zero linger makes the close a reset. Where the option is refused the
    // app still learns of the end: both directions shut before the close.
    socket_.set_option(asio::socket_base::linger(true, 0), error);
    if (error) socket_.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    socket_.close(error);
    if (afterReset_) std::exchange(afterReset_, nullptr)();
}

void SocketFlow::closeIfDone() {
    if (readClosed_ && writeClosed_ && socket_.is_open()) {
        // Bytes of the app's still unread make the kernel end the
        // connection with a reset rather than a FIN.
        std::error_code error;
        const bool resets = socket_.available(error) > 0 || error;
        socket_.close(error);
        if (resets && afterReset_) std::exchange(afterReset_, nullptr)();
    }
}

void SocketFlow::closeRead(std::optional<FlowError> error) {
    readClosed_ = true;
    if (error) return reset();
    std::error_code ignored;
    if (socket_.is_open()) socket_.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
    closeIfDone();
}

void SocketFlow::closeWrite(std::optional<FlowError> error) {
    const bool already = writeClosed_;
    writeClosed_ = true;
    if (error) return reset();
    std::error_code ignored;
    if (!already && socket_.is_open()) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    closeIfDone();
}

std::optional<asio::ip::tcp::endpoint> SocketFlow::originalDestination(asio::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    std::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) return std::nullopt;
    if (local.address().is_v4()) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, &address, &length) != 0) return std::nullopt;
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
        return asio::ip::tcp::endpoint(asio::ip::address_v4(bytes), ntohs(address.sin_port));
    }
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_IPV6, IP6T_SO_ORIGINAL_DST, &address, &length) != 0) return std::nullopt;
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
    return asio::ip::tcp::endpoint(asio::ip::address_v6(bytes), ntohs(address.sin6_port));
}
