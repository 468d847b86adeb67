// A minimal CONNECT gate for the benchmark, built not to be the bottleneck:
// a thread per tunnel direction, and the kernel moving the bytes with
// splice(2) through a pipe. It answers every CONNECT with 200 and tunnels to
// the named host and port; anything else gets 400. Not for anything but the
// benchmark's own namespaces.
//   capture_splice_gate PORT        (listens on 127.0.0.1:PORT)
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"

namespace {

using support::FileDescriptor;

FileDescriptor connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    FileDescriptor out;
    for (const addrinfo* at = found; at && !out; at = at->ai_next) {
        FileDescriptor fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
        if (fd && ::connect(fd.get(), at->ai_addr, at->ai_addrlen) == 0) out = std::move(fd);
    }
    ::freeaddrinfo(found);
    return out;
}

// Moves bytes from `from` to `to` until `from` ends, then ends `to`'s
// sending side (a half-close).
void pump(int from, int to) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    for (;;) {
        const ssize_t n = ::splice(from, nullptr, writeEnd.get(), nullptr, 1 << 20, SPLICE_F_MOVE);
        if (n <= 0) break;
        for (ssize_t left = n; left > 0;) {
            const ssize_t m =
                ::splice(readEnd.get(), nullptr, to, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
            if (m <= 0) return (void)::shutdown(from, SHUT_RD);
            left -= m;
        }
    }
    if (::shutdown(to, SHUT_WR) != 0) return;
}

void serve(FileDescriptor client) {
    std::string header;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = header.find("\r\n\r\n")) == std::string::npos && header.size() < 16384) {
        const auto n = support::readSome(client.get(), std::as_writable_bytes(std::span(buffer)));
        if (n <= 0) return;
        header.append(buffer, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) return;
    // CONNECT host:port HTTP/1.1 (an IPv6 host in brackets)
    const auto space = header.find(' '), second = header.find(' ', space + 1);
    const auto colon = header.rfind(':', second);
    FileDescriptor server;
    if (header.compare(0, 8, "CONNECT ") == 0 && second != std::string::npos && colon > space) {
        std::string host = header.substr(space + 1, colon - space - 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        server = connectTo(host, header.substr(colon + 1, second - colon - 1));
    }
    if (!server) {
        (void)support::writeAll(client.get(), "HTTP/1.1 400 Bad Request\r\n\r\n");
        return;
    }
    if (!support::writeAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    const std::string rest = header.substr(end + 4);
    if (!rest.empty() && !support::writeAll(server.get(), rest)) return;
    std::thread up(pump, client.get(), server.get());
    pump(server.get(), client.get());
    up.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: capture_splice_gate PORT\n", stderr);
        return 2;
    }
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (!listener || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1024) != 0) {
        std::perror("capture_splice_gate");
        return 1;
    }
    for (;;) {
        FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        std::thread(serve, std::move(client)).detach();
    }
}
