#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// One flow's addresses as the first packet carries them (network order).
struct FlowTuple {
    int family = AF_INET; // AF_INET or AF_INET6
    int protocol = IPPROTO_TCP;
    std::uint8_t source[16] = {};
    std::uint8_t destination[16] = {};
    std::uint16_t sourcePort = 0;      // host order
    std::uint16_t destinationPort = 0; // host order

    // 127.0.0.0/8 or ::1; an IPv4-mapped address is not (the rules offer
    // the literal forms only).
    bool goesToLoopback() const {
        if (family == AF_INET) return destination[0] == 127;
        for (int i = 0; i < 15; ++i) {
            if (destination[i] != 0) return false;
        }
        return destination[15] == 1;
    }
};
