// Reading a neural voice's configuration and turning phonemes into its ids.
#include "voices/PiperConfig.hpp"

#include <gtest/gtest.h>

#include <string>

namespace speak {
namespace {

// The shape of a real voice's file, cut down to a few phonemes.
const std::string voiceFile = R"({
  "audio": {"sample_rate": 22050, "quality": "medium"},
  "espeak": {"voice": "en-us"},
  "language": {"code": "en_US", "family": "en"},
  "inference": {"noise_scale": 0.5, "length_scale": 1.25, "noise_w": 0.7},
  "phoneme_type": "espeak",
  "phoneme_map": {"g": ["\u0261"]},
  "phoneme_id_map": {"_": [0], "^": [1], "$": [2], " ": [3], ".": [10], "h": [20], "\u0259": [59],
                     "\u02c8": [120], "\u0261": [66], "t\u0283": [99]},
  "num_speakers": 1
})";

// The values are those of voiceFile as written, except the language: the file spells it en_US and
// the config gives it in lower case with a hyphen.
TEST(PiperConfig, ReadsTheVoiceFile) {
    const auto config = PiperConfig::parse(voiceFile);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sampleRate, 22050);
    EXPECT_EQ(config->quality, "medium");
    EXPECT_EQ(config->espeakVoice, "en-us");
    EXPECT_EQ(config->language, "en-us");
    EXPECT_FLOAT_EQ(config->noiseScale, 0.5f);
    EXPECT_FLOAT_EQ(config->lengthScale, 1.25f);
    EXPECT_FLOAT_EQ(config->noiseWidth, 0.7f);
    EXPECT_EQ(config->speakers, 1);
    // The file's key is t followed by U+0283, and its first character must not slip in as a
    // phoneme of its own.
    EXPECT_FALSE(config->phonemeIds.contains(U't')); // a key of two characters is no phoneme
}

// Each case changes one piece of the valid file, so that a refusal has one cause. Pieces that are
// dropped take their comma along, which keeps the rest valid JSON; only the last case breaks the
// syntax.
TEST(PiperConfig, RefusesFilesThatAreNotEspeakVoices) {
    struct Case {
        const char* name;
        std::string part; // of the voice file
        std::string instead;
    };
    for (const Case& c : {
             Case{"phonemes of another kind", R"("phoneme_type": "espeak")", R"("phoneme_type": "text")"},
             Case{"no sample rate", R"("sample_rate": 22050,)", ""},
             Case{"a rate of zero", R"("sample_rate": 22050)", R"("sample_rate": 0)"},
             Case{"no espeak-ng voice", R"("espeak": {"voice": "en-us"},)", ""},
             Case{"no language", R"("language": {"code": "en_US", "family": "en"},)", ""},
             Case{"no pad id", R"("_": [0], )", ""},
             Case{"no end id", R"("$": [2], )", ""},
             Case{"not JSON", R"("num_speakers": 1)", R"("num_speakers": )"},
         }) {
        std::string text = voiceFile;
        const std::size_t at = text.find(c.part);
        // A piece that does not occur in voiceFile stops the test here, since replace would throw
        // on the position npos.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.part.size(), c.instead);
        EXPECT_FALSE(PiperConfig::parse(text)) << c.name;
    }
    EXPECT_FALSE(PiperConfig::parse("[1,2]"));
}

// A pad id 0 stands between neighbouring ids, so n known phonemes give 2n + 3 ids: three for the
// empty text, eleven for the four phonemes of the second case.
TEST(PiperConfig, PhonemesBecomeIdsBetweenBeginningPadsAndEnd) {
    const auto config = PiperConfig::parse(voiceFile);
    ASSERT_TRUE(config);
    struct Case {
        std::u32string phonemes;
        PiperConfig::Ids ids;
    };
    // The phoneme map turns g into U+0261 before the lookup, so both spellings give 66. A
    // character without an id takes its pad with it: no two pads follow each other.
    for (const Case& c : {
             Case{U"", {1, 0, 2}}, Case{U"h\u02c8\u0259.", {1, 0, 20, 0, 120, 0, 59, 0, 10, 0, 2}},
             Case{U"h\u0283h", {1, 0, 20, 0, 20, 0, 2}},       // a phoneme without ids is left out
             Case{U"g \u0261", {1, 0, 66, 0, 3, 0, 66, 0, 2}}, // mapped first
         }) {
        EXPECT_EQ(config->idsOf(c.phonemes), c.ids);
    }
}

// The first three checks chain the four names upwards. The last two pin the scale: an unknown name
// gets 0 and so ranks below x_low at 1.
TEST(PiperConfig, QualityNamesRankInOrder) {
    EXPECT_LT(PiperConfig::rankOf("x_low"), PiperConfig::rankOf("low"));
    EXPECT_LT(PiperConfig::rankOf("low"), PiperConfig::rankOf("medium"));
    EXPECT_LT(PiperConfig::rankOf("medium"), PiperConfig::rankOf("high"));
    EXPECT_EQ(PiperConfig::rankOf("best"), 0);
    EXPECT_EQ(PiperConfig::rankOf("x_low"), 1);
}

} // namespace
} // namespace speak
