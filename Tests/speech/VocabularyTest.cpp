#include "recognizer/RecognizerFiles.hpp"
#include "recognizer/Vocabulary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speech {
namespace {

TEST(Vocabulary, PiecesBecomeText) {
    std::vector<std::string> pieces = {"<unk>",
                                       "<s>",
                                       "</s>",
                                       "<0x0A>",
                                       "\xE2\x96\x81"
                                       "Go",
                                       "\xE2\x96\x81"
                                       "for",
                                       "ward",
                                       "."};
    Vocabulary vocabulary(pieces);
    EXPECT_EQ(vocabulary.text(4), " Go");
    EXPECT_EQ(vocabulary.text(3), "\n");
    EXPECT_EQ(vocabulary.text(1), "");  // control tokens say nothing
    EXPECT_EQ(vocabulary.text(99), ""); // nor do tokens past the vocabulary
    EXPECT_EQ(vocabulary.text(-1), "");
    EXPECT_EQ(vocabulary.decode({4, 5, 6, 7}), "Go forward.");
    EXPECT_EQ(vocabulary.decode({}), "");
}

TEST(Vocabulary, TheInstalledOneHasEveryToken) {
    auto files = RecognizerFiles::find();
    ASSERT_TRUE(files);
    auto vocabulary = Vocabulary::load(files->vocabulary);
    ASSERT_TRUE(vocabulary);
    EXPECT_EQ(vocabulary->size(), 32000u);
    EXPECT_FALSE(Vocabulary::load(files->vocabulary.parent_path() / "no-such-file"));
}

TEST(HintBias, BonusOnlyForTokensThatSpellAHintOn) {
    HintBias bias({"Okafor", "  New   York ", "", " "});
    struct Case {
        const char* decoded;
        const char* token;
        double bonus;
        bool goesOn = false; // continues a hint begun
    };
    const double start = HintBias::startBonus;
    const double more = HintBias::continueBonus;
    const Case cases[] = {
        {"", " ok", 2 * start},              // starts a hint, two letters of it
        {"", " oka", 3 * start},             // three letters steer harder
        {"", " okafor", HintBias::maxBonus}, // but never more than the most
        {"", " o", 0},                       // one letter is not enough to steer
        {"i met", " ok", 2 * start},
        {"i met ok", "af", 2 * more, true}, // goes on with a hint begun
        {"i met okaf", "o", more, true},    // the token that spells more gains more
        {"i met okaf", "or", 2 * more, true},
        {"i met okaf", "or,", 2 * more, true},         // completes it, then punctuation
        {"i met okaf", "ord", 0},                      // runs past its end into another word
        {"i met okaf", "ix", 0},                       // leaves it
        {"i metok", "af", 0},                          // "ok" inside a word began no hint
        {"i met", " Ok", 2 * start},                   // case does not matter
        {"to new", " york", HintBias::maxBonus, true}, // phrases go on across words
        {"to", " ne", 2 * start},
        {"i met", "ok", 0}, // not at a word's start
        {"i met", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bias.bonus(c.decoded, c.token), c.bonus) << c.decoded << "|" << c.token;
        EXPECT_EQ(bias.continues(c.decoded, c.token), c.goesOn) << c.decoded << "|" << c.token;
    }
    EXPECT_TRUE(bias.begun("i met ok"));
    EXPECT_TRUE(bias.begun("to new yo"));
    EXPECT_FALSE(bias.begun("i met"));
    EXPECT_FALSE(bias.begun("i met okafor")); // a hint spelt out in full is no longer begun
    EXPECT_TRUE(HintBias({"", "  "}).empty());
}

} // namespace
} // namespace speech
