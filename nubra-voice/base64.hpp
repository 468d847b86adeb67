// Standard base64 (RFC 4648 section 4, with "=" padding) over GLib's coder:
// the one file of the core that sees GLib.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/Bytes.hpp"

namespace voice {

[[nodiscard]] std::string toBase64(std::span<const std::uint8_t> data);

// Nothing unless the text has exactly that form: groups of four characters
// of the alphabet, "=" only as the last one or two of the last group.
// (GLib's decoder itself skips whatever is not of the alphabet.)
[[nodiscard]] std::optional<support::Bytes> fromBase64(std::string_view text);

} // namespace voice
