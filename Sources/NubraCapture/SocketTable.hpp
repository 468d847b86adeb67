#pragma once

#include <cstdint>
#include <optional>

#include "FlowTuple.hpp"
#include "Support/FileDescriptor.hpp"

// The kernel's table of TCP and UDP sockets in the daemon's network
// namespace, asked through sock_diag (NETLINK_SOCK_DIAG, inet_diag). One
// question at a time, each answer awaited 200 ms at most; one owner per
// thread.
class SocketTable {
public:
    SocketTable();
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    // False when the table cannot be asked.
    [[nodiscard]] bool isOpen() const { return netlink_.valid(); }

    struct Socket {
        std::uint32_t uid = 0;   // who created it
        std::uint64_t inode = 0; // 0 while no process holds it yet
    };

    // The socket whose local side is the flow's source and whose remote side
    // is its destination; nothing when there is none (or no answer).
    [[nodiscard]] std::optional<Socket> find(const FlowTuple& flow);

    // The listening TCP socket that the kernel would hand a connection to
    // 127.0.0.1:port now (bound there, or on a wildcard address that takes
    // it), asked in one question.
    struct Listener {
        bool answered = false;        // false: the table gave no answer
        std::optional<Socket> socket; // nothing: none listens
    };
    [[nodiscard]] Listener loopbackListener(std::uint16_t port);

private:
    // Sends one request; false when it could not go.
    [[nodiscard]] bool ask(const void* request, std::size_t size);

    support::FileDescriptor netlink_;
    std::uint32_t sequence_ = 0;
};
