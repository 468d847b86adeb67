/*
 * Checks how locale identifiers are split into language and region, and how a requested locale is
 * matched against a list of supported ones. Both tests are tables: Locale::make() parses the
 * strings, and chooseLocale() then compares the parsed requests with the list. Identifiers that
 * hold no language parse without an error but match nothing.
 */
#include "recognizer/Locale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace speech {
namespace {

TEST(Locale, LanguageAndRegionInAnySpelling) {
    struct Case {
        const char* identifier;
        std::optional<std::string> language;
        std::optional<std::string> region;
    };
    // Case and separator don't matter, and the results are normalised: en_us gives en and US. A
    // script such as Hant is skipped and a suffix such as .UTF-8 dropped. Digits can be a region,
    // as in es-419, but not a language.
    const Case cases[] = {
        {"en-US", "en", "US"},
        {"en_us", "en", "US"},
        {"EN-us", "en", "US"},
        {"en", "en", std::nullopt},
        {"en_US.UTF-8", "en", "US"},
        {"zh-Hant-TW", "zh", "TW"},
        {"es-419", "es", "419"},
        {"", std::nullopt, std::nullopt},
        {"1234", std::nullopt, std::nullopt},
        {"en-", "en", std::nullopt},
    };
    for (const Case& c : cases) {
        Locale locale = Locale::make(c.identifier);
        EXPECT_EQ(locale.languageCode, c.language) << c.identifier;
        EXPECT_EQ(locale.regionCode, c.region) << c.identifier;
    }
}

// The locale chosen for a request among the supported ones: the same language and region,
// else the first with the same language, else none.
TEST(Locale, ChoosesExactThenSameLanguageElseNone) {
    auto locales = [](std::initializer_list<const char*> identifiers) {
        std::vector<Locale> out;
        for (const char* identifier : identifiers) out.push_back(Locale::make(identifier));
        return out;
    };
    const std::vector<Locale> englishOnly = locales({"en-US"});
    // Order counts here: de-CH has no exact match and takes de-DE because it stands before de-AT.
    const std::vector<Locale> several = locales({"en-US", "de-DE", "de-AT", "fr-FR", "pt-BR", "pt-PT", "zh"});
    struct Case {
        // Points at a list above, which must outlive the table.
        const std::vector<Locale>* supported;
        const char* requested;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {&englishOnly, "en-US", "en-US"},
        {&englishOnly, "en_us", "en-US"},
        {&englishOnly, "en-GB", "en-US"},
        {&englishOnly, "en", "en-US"},
        {&englishOnly, "de-DE", std::nullopt},
        {&several, "de-AT", "de-AT"}, // exact
        {&several, "de-CH", "de-DE"}, // the first with the same language
        {&several, "de", "de-DE"},
        {&several, "pt-PT", "pt-PT"},
        {&several, "pt", "pt-BR"},
        {&several, "zh-TW", "zh"},
        {&several, "zh", "zh"},
        {&several, "fr_CA.UTF-8", "fr-FR"},
        {&several, "da-DK", std::nullopt}, // a language no model speaks
        {&several, "", std::nullopt},      // no language code at all
        {&several, "1234", std::nullopt},
    };
    for (const Case& c : cases) {
        auto chosen = chooseLocale(Locale::make(c.requested), *c.supported);
        // Compares the supported locale's own identifier, not the requested spelling, so en_us
        // must yield en-US.
        EXPECT_EQ(chosen ? std::optional(chosen->identifier) : std::nullopt, c.chosen) << c.requested;
    }
    // An empty list offers nothing, even for a well-formed request.
    EXPECT_FALSE(chooseLocale(Locale::make("en-US"), {}));
}

} // namespace
} // namespace speech
