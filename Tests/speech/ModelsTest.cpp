#include "recognizer/Models.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace speech {
namespace {

std::vector<Locale> locales(std::initializer_list<const char*> identifiers) {
    std::vector<Locale> out;
    for (const char* identifier : identifiers) out.push_back(Locale::make(identifier));
    return out;
}

// The supported locales are those of the installed models, English on Moonshine when it is
// installed and every other language of the multilingual model on that one; a request is
// matched exactly, then by its language, else refused.
TEST(Models, LocalesOfTheInstalledModels) {
    const std::vector<InstalledDecoder> both = {{locales({"en-US"}), nullptr},
                                                {locales({"da", "de", "en", "fr", "ja"}), nullptr}};
    const std::vector<InstalledDecoder> multilingualOnly = {{locales({"da", "de", "en", "fr", "ja"}), nullptr}};
    std::vector<Locale> offered = localesOf(both);
    std::vector<std::string> identifiers;
    for (const Locale& locale : offered) identifiers.push_back(locale.identifier);
    EXPECT_EQ(identifiers, (std::vector<std::string>{"en-US", "da", "de", "fr", "ja"}));

    struct Case {
        const std::vector<InstalledDecoder>* installed;
        const char* requested;
        std::optional<std::string> chosen;
    };
    const std::vector<InstalledDecoder> moonshineOnly = {{locales({"en-US"}), nullptr}};
    const Case cases[] = {
        {&both, "en-US", "en-US"},
        {&both, "en", "en-US"},
        {&both, "en-GB", "en-US"},
        {&both, "de-DE", "de"},
        {&both, "fr_FR", "fr"},
        {&both, "da-DK", "da"},
        {&both, "ja-JP", "ja"},
        {&both, "es-ES", std::nullopt},
        {&both, "", std::nullopt},
        {&moonshineOnly, "en", "en-US"},
        {&moonshineOnly, "de-DE", std::nullopt},
        {&multilingualOnly, "en-US", "en"},
    };
    for (const Case& c : cases) {
        std::vector<Locale> supported = localesOf(*c.installed);
        auto chosen = chooseLocale(Locale::make(c.requested), supported);
        EXPECT_EQ(chosen ? std::optional(chosen->identifier) : std::nullopt, c.chosen) << c.requested;
    }
}

} // namespace
} // namespace speech
