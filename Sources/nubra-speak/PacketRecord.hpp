#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace speak {

// The framing of packets on standard output: a 16-bit big-endian length, then
// the packet's bytes. A record of length zero is the end mark of a sentence.
namespace PacketRecord {

// The record bytes of one packet of at most 65 535 bytes.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> packet);

// Writes one record (or, for an empty packet, the end mark) to a file
// descriptor in one write, finishing it if the write comes back short (and
// waiting on a non-blocking descriptor that is full). False when the
// descriptor takes no more.
bool write(int fd, std::span<const std::uint8_t> packet);

} // namespace PacketRecord

} // namespace speak
