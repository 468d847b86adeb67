// The one record of the voice line protocol, in both directions, and its
// JSON line encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Bytes.hpp"

namespace voice {

using bytes = support::Bytes;

struct message {
    std::string Kind;
    std::string SDP;
    bytes Sound;
    std::string Side;
    std::string Label;
    std::string Text;
    std::optional<std::uint16_t> Channel;
    bool IsBytes = false;
    std::string Reason;

    bool operator==(const message&) const = default;
};

// One JSON object followed by a single line feed. Keys in field order, empty
// fields left out ("kind" always written), "<", ">", "&", U+2028 and U+2029
// escaped, each ill-formed part of UTF-8 written as U+FFFD.
[[nodiscard]] std::string encode(const message& m);

// The deepest nesting of arrays and objects accepted inside the value of an
// unknown key; deeper lines do not decode.
inline constexpr std::size_t maxNesting = 10000;

// Reads one line (without its line feed). Keys match without regard to ASCII
// letter case, unknown keys are ignored, null or a missing key leaves a
// field empty, a later duplicate wins; inside strings, each ill-formed part
// of UTF-8 (as Unicode counts them) and each escaped surrogate that is not
// half of a pair becomes U+FFFD. Returns nothing for anything that is not a
// well-formed object with values of the right types.
[[nodiscard]] std::optional<message> decode(std::string_view line);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool isUtf8(std::span<const std::uint8_t> data);

} // namespace voice
