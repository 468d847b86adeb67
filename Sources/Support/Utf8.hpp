#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing
// above U+10FFFF. Wherever ill-formed input is replaced, each maximal subpart
// of an ill-formed sequence becomes one U+FFFD (Unicode's recommended
// practice, the same as ICU and the WHATWG decoder).

inline constexpr char32_t replacementCharacter = U'\uFFFD';

// The scalar that starts at `position`, advancing `position` past it (or past
// the maximal subpart that was ill-formed, giving U+FFFD). `position` must be
// below text.size().
char32_t nextScalar(std::string_view text, std::size_t& position);

// Every scalar of `text`.
[[nodiscard]] std::u32string decodeUtf8(std::string_view text);

// `text` with every ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string sanitizeUtf8(std::string_view text);

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text);

// Appends the encoding of one scalar; a surrogate or a value above U+10FFFF
// is written as U+FFFD.
void appendUtf8(std::string& out, char32_t scalar);

// The encoding of a whole string of scalars.
[[nodiscard]] std::string encodeUtf8(std::u32string_view scalars);

} // namespace support
