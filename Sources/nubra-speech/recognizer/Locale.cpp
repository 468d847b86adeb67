/*
 * Parses locale identifiers into language and region codes and picks a supported locale for a
 * requested one. Parsing puts the codes into one letter case, so the comparisons that follow can
 * be plain string equality.
 */
#include "recognizer/Locale.hpp"

#include <algorithm>
#include <cctype>

namespace speech {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The cast matters: the character tests are undefined for negative `char` values. Empty text
// fails.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

// For "zh-Hant_TW.UTF-8" the part from the dot on is dropped, "zh" becomes the language, the
// four-letter "Hant" is passed over and "TW" becomes the region.
Locale Locale::make(std::string_view identifier) {
    Locale locale{std::string(identifier), std::nullopt, std::nullopt};
    std::string_view rest = identifier.substr(0, identifier.find_first_of(".@"));
    bool first = true;
    // `first` lets an empty identifier in once; it then fails the length test and returns with
    // both codes absent.
    while (!rest.empty() || first) {
        std::size_t cut = rest.find_first_of("-_");
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (first) {
            if (part.size() < 2 || part.size() > 8 || !allOf(part, std::isalpha)) return locale;
            locale.languageCode = lower(part);
            first = false;
        } else if ((part.size() == 2 && allOf(part, std::isalpha)) || (part.size() == 3 && allOf(part, std::isdigit))) {
            // Three-digit regions count too: "es-419" gives "419".
            locale.regionCode = upper(part);
            break;
        } else if (!(part.size() == 4 && allOf(part, std::isalpha))) {
            break; // only a script may come before the region
        }
    }
    return locale;
}

bool Locale::sameLanguageAndRegion(const Locale& other) const {
    // Without a language nothing matches, but two absent regions are equal.
    return languageCode && languageCode == other.languageCode && regionCode == other.regionCode;
}

// Two passes, so an exact match late in the list beats an earlier one by language: "en-GB" picks
// "en-GB" even when "en-US" comes first.
std::optional<Locale> chooseLocale(const Locale& requested, std::span<const Locale> supported) {
    for (const Locale& locale : supported)
        if (locale.sameLanguageAndRegion(requested)) return locale;
    for (const Locale& locale : supported)
        if (locale.languageCode == requested.languageCode) return locale;
    return std::nullopt;
}

} // namespace speech
