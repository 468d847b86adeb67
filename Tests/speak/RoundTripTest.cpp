// English spoken by nubra-speak and read back by nubra-speech.
#include "ProgramRun.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace speak::testing {
namespace {

// A reference needs only the address of the vector, so it does not matter which file's globals are
// constructed first.
const std::vector<std::string>& sentences = englishSentences;

TEST(RoundTrip, EnglishComesBackMostlyRight) {
    std::string input;
    std::string reference;
    for (const auto& sentence : sentences) {
        // dump escapes the text and keeps the object on one line, as the line feed separates
        // sentences.
        input += nlohmann::json{{"text", sentence}, {"language", "en-US"}, {"marksEnd", true}}.dump() + "\n";
        reference += sentence + " ";
    }
    const ProgramResult spoken = runProgram({SPEAK_PROGRAM}, input);
    ASSERT_EQ(spoken.status, 0) << spoken.err;

    const std::optional<std::string> heard = hear(SPEECH_PROGRAM, spoken.out);
    ASSERT_TRUE(heard);
    const double rate = wordErrorRate(reference, *heard);
    RecordProperty("word_error_rate", std::to_string(rate));
    std::cout << "word error rate " << rate << "\nheard: " << *heard << "\n";
    // The reference has 58 words, so a rate of 0.25 allows up to 14 edits over all the sentences
    // together.
    EXPECT_LE(rate, 0.25) << *heard;
}

TEST(RoundTrip, WordErrorRateCountsEdits) {
    struct Case {
        const char* reference;
        const char* heard;
        double rate;
    };
    // One substitution, one deletion or one insertion against four words each give 0.25. Hearing
    // nothing deletes both words of "a b", a rate of 1, and case and punctuation cost nothing.
    for (const Case c :
         {Case{"a b c d", "a b c d", 0}, Case{"a b c d", "a x c d", 0.25}, Case{"a b c d", "a b c", 0.25},
          Case{"a b c d", "a b y c d", 0.25}, Case{"a b", "", 1}, Case{"Hello, there!", "hello there", 0}}) {
        EXPECT_DOUBLE_EQ(wordErrorRate(c.reference, c.heard), c.rate) << c.reference << " / " << c.heard;
    }
}

} // namespace
} // namespace speak::testing
