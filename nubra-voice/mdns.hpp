// Multicast DNS (RFC 6762), as far as the bridge needs it: browsers name
// their host candidates "<uuid>.local" and answer queries for those names on
// the local link. The wire form here; the query on the network in
// mdnsquery.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"

namespace voice::mdns {

// The group and port that multicast DNS queries go to.
inline constexpr const char* group = "224.0.0.251";
inline constexpr std::uint16_t port = 5353;

// The record types asked for: A and AAAA.
enum class address : std::uint16_t { ipv4 = 1, ipv6 = 28 };

// One query packet with one question, for the name's address of that type,
// with query id 0 as multicast DNS has it (Chromium answers no query of
// more than one question). Nothing for a name that DNS cannot carry (an
// empty label or one over 63 bytes, or over 255 bytes in all).
[[nodiscard]] std::optional<bytes> query(std::string_view name, address type);

// The address that a response gives the name (ASCII letters compared
// without case), in text form: an A record first, else an AAAA record that
// is not link-local (those need a scope the candidate line cannot carry);
// never the unspecified address.
// Nothing for a query, a packet that does not parse, or no such record.
[[nodiscard]] std::optional<std::string> addressIn(std::span<const std::uint8_t> packet, std::string_view name);

// Asks the local link for the names' addresses and waits up to the limit
// for the answers; names that nobody answered are left out. Never fails: a
// network that cannot be asked just yields no address.
[[nodiscard]] std::map<std::string, std::string> resolve(const std::vector<std::string>& names,
                                                         std::chrono::milliseconds limit);

} // namespace voice::mdns
