#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace speech {

// A locale identifier with its language and region codes ("en-us", "en_US" and "EN-US"
// all have language "en" and region "US").
struct Locale {
    std::string identifier;
    std::optional<std::string> languageCode;
    std::optional<std::string> regionCode;

    [[nodiscard]] static Locale make(std::string_view identifier);
    [[nodiscard]] bool sameLanguageAndRegion(const Locale& other) const;
};

// The supported locale for `requested`: the one with its language and region, else the
// first (in the order given) with its language code (two absent codes are equal, one
// absent and one present are not), else nothing.
[[nodiscard]] std::optional<Locale> chooseLocale(const Locale& requested, std::span<const Locale> supported);

} // namespace speech
