/*
 * Checks how written words are split and stripped into dictionary spellings.
 */
#include "alignment/PocketSphinxAligner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speech {
namespace {

TEST(PocketSphinxAligner, WrittenWordsBecomeDictionarySpellings) {
    struct Case {
        const char* word;
        std::vector<std::string> spellings;
    };
    // A hyphen splits a word, full stops vanish without splitting, and an apostrophe survives
    // inside a word but not around it. Punctuation alone gives an empty list.
    const Case cases[] = {
        {"Mr.", {"mr"}},      {"cold-hearted,", {"cold", "hearted"}},
        {"don't", {"don't"}}, {"'quoted'", {"quoted"}},
        {"10", {"10"}},       {"--", {}},
        {"U.S.", {"us"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PocketSphinxAligner::spellings(c.word), c.spellings) << c.word;
}

} // namespace
} // namespace speech
