/*
 * Puts a two-byte length in front of a packet and writes the whole record to a descriptor,
 * carrying on after interruptions and short writes.
 */
#include "PacketRecord.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace speak::PacketRecord {

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> record;
    record.reserve(packet.size() + 2);
    // High byte first: a packet of 300 bytes, 0x012C, starts with 01 2C.
    record.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(packet.size() & 0xFF));
    record.insert(record.end(), packet.begin(), packet.end());
    return record;
}

bool write(int fd, std::span<const std::uint8_t> packet) {
    // A larger size would lose its upper bits in the length field, and the reader could no longer
    // find the next record.
    if (packet.size() > 0xFFFF) {
        return false;
    }
    const std::vector<std::uint8_t> record = frame(packet);
    std::size_t written = 0;
    while (written < record.size()) {
        const ssize_t count = ::write(fd, record.data() + written, record.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A descriptor left non-blocking by whoever opened it: wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            return false;
        }
        // The next write starts behind the bytes already taken, so none is sent twice.
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace speak::PacketRecord
