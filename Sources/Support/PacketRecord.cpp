/*
 * Puts packets into length-prefixed records and takes them apart again. Writing builds the whole
 * record in memory before it goes to the descriptor. Reading gathers fed bytes in one buffer,
 * where start_ marks the first byte not yet taken; after each feed, call next until it gives
 * nothing.
 */
#include "PacketRecord.hpp"

#include "StreamIo.hpp"

namespace support {

namespace PacketRecord {

std::optional<std::vector<std::uint8_t>> frame(std::span<const std::uint8_t> packet) {
    if (packet.size() > maximumPacketSize) return std::nullopt;
    std::vector<std::uint8_t> record;
    record.reserve(packet.size() + headerSize);
    // High byte first: a packet of 300 bytes (0x012C) starts with 01 2C.
    record.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(packet.size() & 0xFF));
    record.insert(record.end(), packet.begin(), packet.end());
    return record;
}

bool write(int fd, std::span<const std::uint8_t> packet) {
    const auto record = frame(packet);
    return record && writeAll(fd, std::as_bytes(std::span(*record)));
}

} // namespace PacketRecord

void PacketRecordReader::feed(std::span<const std::uint8_t> bytes) {
    // Drop what was taken already before growing, so the buffer holds at
    // most one partial record plus the new bytes.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> PacketRecordReader::next() {
    if (pending() < PacketRecord::headerSize) return std::nullopt;
    const std::size_t length = (std::size_t{buffer_[start_]} << 8) | buffer_[start_ + 1];
    // A partial record consumes nothing, so its header is read again once more bytes are fed.
    // Length 0 passes with the header alone and gives an empty packet.
    if (pending() < PacketRecord::headerSize + length) return std::nullopt;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + PacketRecord::headerSize);
    std::vector<std::uint8_t> packet(first, first + static_cast<std::ptrdiff_t>(length));
    start_ += PacketRecord::headerSize + length;
    return packet;
}

} // namespace support
