#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace support {

// Opus packet records: a 16-bit big-endian length, then that many bytes of
// one packet. A record of length zero carries no packet (a sentence's end
// mark where the stream gives it a meaning).
namespace PacketRecord {

inline constexpr std::size_t headerSize = 2;
inline constexpr std::size_t maximumPacketSize = 0xFFFF;

// The record bytes of one packet (at most maximumPacketSize bytes; a longer
// one is a caller's fault and gives nothing).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> frame(std::span<const std::uint8_t> packet);

// Writes one record in full (see writeAll). False when the packet is too long
// or the descriptor takes no more.
[[nodiscard]] bool write(int fd, std::span<const std::uint8_t> packet);

} // namespace PacketRecord

// Splits a stream of packet records fed in pieces of any size.
class PacketRecordReader {
public:
    // Adds bytes that follow those fed before.
    void feed(std::span<const std::uint8_t> bytes);

    // The next whole record's packet (possibly empty), or nothing while the
    // record is still incomplete.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> next();

    // Bytes fed but not yet taken as whole records: at the end of a stream,
    // non-zero means the last record was cut short.
    [[nodiscard]] std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

} // namespace support
