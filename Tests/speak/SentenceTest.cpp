// Decoding of input lines into sentences.
#include "text/Sentence.hpp"

#include <gtest/gtest.h>

namespace speak {
namespace {

TEST(Sentence, DecodesEveryField) {
    const auto sentence =
        Sentence::decode(R"({"text":"Hej \u00e6","language":"da-DK","rate":0.25,"marksEnd":true,"voice":"ignored"})");
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->text, "Hej \xC3\xA6");
    EXPECT_EQ(sentence->language, "da-DK");
    EXPECT_EQ(sentence->rate, 0.25f);
    EXPECT_EQ(sentence->marksEnd, true);
}

TEST(Sentence, OptionalFieldsMayBeAbsentOrNull) {
    // The last line has a leading space and a trailing carriage return, as a line ending in CR LF
    // leaves behind; both are accepted.
    for (const char* line :
         {R"({"text":"a","language":"en"})", R"({"language":"en","text":"a","rate":null,"marksEnd":null})",
          " {\"text\":\"a\",\"language\":\"en\"}\r"}) {
        const auto sentence = Sentence::decode(line);
        ASSERT_TRUE(sentence) << line;
        EXPECT_EQ(sentence->text, "a");
        EXPECT_FALSE(sentence->rate);
        EXPECT_FALSE(sentence->marksEnd);
    }
    // A rate written as a whole number is as good as one with a fraction.
    EXPECT_EQ(Sentence::decode(R"({"text":"a","language":"en","rate":1})")->rate, 1.0f);
}

// Types are not converted: 1 or "true" is no boolean and "fast" is no rate. 1e300 is valid JSON
// but beyond the range of a float. One object must fill the line, so a second one after it is
// refused, as is a string that is not valid UTF-8.
TEST(Sentence, RejectsLinesThatAreNoSentence) {
    for (const char* line : {
             "",
             "   ",
             "not json",
             R"(["text","language"])",
             R"("text")",
             R"({"text":"a"})",
             R"({"language":"en"})",
             R"({"text":null,"language":"en"})",
             R"({"text":1,"language":"en"})",
             R"({"text":"a","language":["en"]})",
             R"({"text":"a","language":"en","rate":"fast"})",
             R"({"text":"a","language":"en","rate":1e300})",
             R"({"text":"a","language":"en","marksEnd":1})",
             R"({"text":"a","language":"en","marksEnd":"true"})",
             R"({"text":"a","language":"en"} {})",
             R"({"text":"a","language":"en")",
             "{\"text\":\"\xFF\",\"language\":\"en\"}",
         }) {
        EXPECT_FALSE(Sentence::decode(line)) << line;
    }
}

} // namespace
} // namespace speak
