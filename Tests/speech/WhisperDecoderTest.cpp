#include "recognizer/WhisperDecoder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace speech {
namespace {

// The multilingual model's locales come from its generation configuration, without loading
// the model: one locale of a bare language code per language token, sorted.
TEST(WhisperDecoder, LocalesFromTheGenerationConfiguration) {
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("speech-whisper-" + std::to_string(::getpid()) + ".json");
    struct Case {
        const char* content;
        std::vector<std::string> locales;
    };
    const Case cases[] = {
        {R"({"lang_to_id":{"<|fr|>":50265,"<|de|>":50261,"<|en|>":50259,"<|haw|>":50292}})", {"de", "en", "fr", "haw"}},
        {R"({"lang_to_id":{"fr":1,"<||>":2}})", {}}, // not language tokens
        {R"({"lang_to_id":[]})", {}},
        {R"({"no_timestamps_token_id":50363})", {}},
        {"not JSON", {}},
    };
    for (const Case& c : cases) {
        std::ofstream(file) << c.content;
        whisper::WhisperFiles files;
        files.config = file;
        std::vector<std::string> got;
        for (const Locale& locale : whisperLocales(files)) {
            EXPECT_EQ(locale.languageCode, locale.identifier) << c.content;
            got.push_back(locale.identifier);
        }
        EXPECT_EQ(got, c.locales) << c.content;
    }
    fs::remove(file);
    whisper::WhisperFiles missing;
    missing.config = file;
    EXPECT_TRUE(whisperLocales(missing).empty());
}

} // namespace
} // namespace speech
