/*
 * Builds the one-question packet that asks for a name's address and picks the address out of a
 * response, working on bytes in memory without a socket. The query side encodes and checks the
 * labels before it writes the header, so a bad name yields nothing. The response side walks the
 * packet in wire order through a bounds-checked reader: header, questions, then records. Its reads
 * share one offset, so a field nobody wants must still be read or skipped for the next to line up.
 * A read that would pass the end gives up the packet, even with an AAAA address already found.
 */
#include "mdns.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

namespace voice::mdns {
namespace {

constexpr std::uint16_t typeA = 1;
constexpr std::uint16_t typeAAAA = 28;
constexpr std::uint16_t classIn = 1;
constexpr std::size_t longestName = 255;

// Independent of the locale; bytes outside A to Z, those of UTF-8 sequences included, come back
// unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A reader over one packet that never reads past its end.
class reader {
public:
    explicit reader(std::span<const std::uint8_t> p) : packet(p) {}

    bool u16(std::uint16_t& v) {
        // The offset never exceeds the packet's size, so this subtraction cannot wrap, as
        // comparing sums near the top of the range could.
        if (packet.size() - at < 2) return false;
        v = static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
        at += 2;
        return true;
    }

    bool skip(std::size_t n) {
        if (packet.size() - at < n) return false;
        at += n;
        return true;
    }

    std::size_t offset() const { return at; }
    // Clamps to what is left and does not advance: the caller sees a cut-off record by the shorter
    // size, and moves on with skip.
    std::span<const std::uint8_t> bytesAt(std::size_t n) const {
        return packet.subspan(at, std::min(n, packet.size() - at));
    }

    // A name in dotted form, following compression pointers (RFC 1035
    // section 4.1.4), each of which must point backwards, so that no loop
    // can form.
    bool name(std::string& out) {
        out.clear();
        std::size_t pos = at;
        std::size_t limit = at; // pointers must point before this
        bool jumped = false;
        for (;;) {
            if (pos >= packet.size()) return false;
            const std::uint8_t length = packet[pos];
            if ((length & 0xC0) == 0xC0) {
                if (pos + 1 >= packet.size()) return false;
                // The low 14 bits are an offset from the start of the packet: C0 0C points at byte
                // 12.
                const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | packet[pos + 1];
                if (target >= limit) return false;
                // Only the first pointer decides where reading resumes, just after its two bytes;
                // later ones lie elsewhere in the packet.
                if (!jumped) at = pos + 2;
                jumped = true;
                // Each target must lie below the one before: after a jump to 12, the next pointer
                // may reach 11 at most, so the jumps run out.
                limit = target;
                pos = target;
                continue;
            }
            // The prefixes 01 and 10 are no plain label; past this check a length is 63 at most.
            if ((length & 0xC0) != 0) return false;
            if (length == 0) {
                if (!jumped) at = pos + 1;
                return true;
            }
            if (packet.size() - pos - 1 < length) return false;
            if (!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(packet.data() + pos + 1), length);
            if (out.size() > longestName) return false;
            pos += 1 + std::size_t{length};
        }
    }

private:
    std::span<const std::uint8_t> packet;
    std::size_t at = 0;
};

void put16(bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

} // namespace

std::optional<bytes> query(std::string_view name, address type) {
    if (name.empty() || name.size() > longestName) return std::nullopt;
    bytes encoded;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dot = name.find('.', from);
        const std::string_view label = name.substr(from, dot == std::string_view::npos ? dot : dot - from);
        // Refuses "a..b" and also a trailing dot, whose last label is empty. The bound of 63 keeps
        // the top two bits of the length byte clear, which would otherwise read as a pointer.
        if (label.empty() || label.size() > 63) return std::nullopt;
        encoded.push_back(static_cast<std::uint8_t>(label.size()));
        encoded.insert(encoded.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    // The root label ends the name: "ab.local" becomes 2 a b 5 l o c a l 0.
    encoded.push_back(0);

    bytes out;
    put16(out, 0); // id
    put16(out, 0); // a standard query
    put16(out, 1); // questions
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out.insert(out.end(), encoded.begin(), encoded.end());
    put16(out, static_cast<std::uint16_t>(type));
    put16(out, classIn);
    return out;
}

std::optional<std::string> addressIn(std::span<const std::uint8_t> packet, std::string_view name) {
    reader in(packet);
    std::uint16_t id = 0, flags = 0, questions = 0, answers = 0, authorities = 0, additional = 0;
    if (!in.u16(id) || !in.u16(flags) || !in.u16(questions) || !in.u16(answers) || !in.u16(authorities) ||
        !in.u16(additional))
        return std::nullopt;
    if ((flags & 0x8000) == 0) return std::nullopt; // a query, not a response
    std::string owner;
    // The four bytes after each name are the question's type and class.
    for (unsigned q = 0; q < questions; ++q)
        if (!in.name(owner) || !in.skip(4)) return std::nullopt;

    std::optional<std::string> six;
    // The three sections share one record layout and are searched as one list. The sum can reach
    // 196605, more than 16 bits hold.
    const unsigned records = unsigned{answers} + authorities + additional;
    for (unsigned r = 0; r < records; ++r) {
        std::uint16_t type = 0, rclass = 0, length = 0;
        // The four bytes skipped are the TTL.
        if (!in.name(owner) || !in.u16(type) || !in.u16(rclass) || !in.skip(4) || !in.u16(length)) return std::nullopt;
        const auto data = in.bytesAt(length);
        // The data is stepped over before the record is judged, so that every continue below
        // leaves the reader at the next owner name.
        if (data.size() != length || !in.skip(length)) return std::nullopt;
        // The top bit of the class is multicast DNS's cache-flush bit.
        if ((rclass & 0x7FFF) != classIn || !sameName(owner, name)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        // True for empty data as well, so a record without any is passed over here.
        const bool unspecified = std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
        if (unspecified) continue;
        // An A record ends the search at once, while an AAAA one is kept until the remaining
        // records have been read. The length checks guarantee the 4 or 16 bytes that inet_ntop
        // reads.
        if (type == typeA && length == 4) {
            if (inet_ntop(AF_INET, data.data(), text, sizeof text) != nullptr) return std::string(text);
        } else if (type == typeAAAA && length == 16 && !six) {
            // fe80::/10 covers second bytes 80 to BF. Such a record leaves the slot empty for a
            // later AAAA one.
            const bool linkLocal = data[0] == 0xFE && (data[1] & 0xC0) == 0x80;
            if (!linkLocal && inet_ntop(AF_INET6, data.data(), text, sizeof text) != nullptr) six = text;
        }
    }
    return six;
}

} // namespace voice::mdns
