// Cutting text into the clauses that are spoken one by one.
#include "text/Clauses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speak {
namespace {

using Cut = std::vector<std::pair<std::string, char>>; // each clause's text and mark

Cut cut(std::string_view text) {
    Cut clauses;
    Clauses reader(text);
    while (const auto clause = reader.next()) {
        clauses.emplace_back(clause->text, clause->mark);
    }
    return clauses;
}

TEST(Clauses, EndAtMarksFollowedBySpaceOrTheEnd) {
    struct Case {
        std::string text;
        Cut clauses;
    };
    for (const Case& c : {
             Case{"Hello there, the weather is fine today.",
                  {{"Hello there,", ','}, {"the weather is fine today.", '.'}}},
             Case{"Is it 3.14? Yes!", {{"Is it 3.14?", '?'}, {"Yes!", '!'}}}, // a mark inside a word stays
             Case{"Call 1,000,000 people", {{"Call 1,000,000 people", 0}}},   // no mark at the end
             Case{"Wait... what?!", {{"Wait...", '.'}, {"what?!", '?'}}},     // a run counts as its first mark
             Case{"He said \"no.\" Then left", {{"He said \"no.\"", '.'}, {"Then left", 0}}}, // closers go along
             Case{"a; b: c", {{"a;", ';'}, {"b:", ':'}, {"c", 0}}},
             Case{"  \n spaced \t out.  ", {{"spaced \t out.", '.'}}},
             Case{"你好。世界！", {{"你好。", '.'}, {"世界！", '!'}}}, // full-width marks need no space
             Case{"Hello" + std::string(400, '.') + " there", {{"Hello" + std::string(75, '.'), 0}, {"there", 0}}},
             Case{"", {}}, Case{" ... !!! ,,, ", {}},     // marks alone say nothing
             Case{"\u00e6bler.", {{"\u00e6bler.", '.'}}}, // a letter beyond ASCII is a word
         }) {
        EXPECT_EQ(cut(c.text), c.clauses) << c.text;
    }
}

TEST(Clauses, TextWithoutMarksIsCutAtTheBound) {
    struct Case {
        const char* name;
        std::string text;
    };
    for (const Case& c : {Case{"words",
                               [] {
                                   std::string words;
                                   for (int i = 0; i < 2000; ++i) words += "word ";
                                   return words;
                               }()},
                          Case{"one long word", std::string(1000, 'x')}, Case{"one long word of two-byte letters", [] {
                                                                                  std::string letters;
                                                                                  for (int i = 0; i < 500; ++i)
                                                                                      letters += "\u00e6";
                                                                                  return letters;
                                                                              }()}}) {
        const Cut clauses = cut(c.text);
        ASSERT_GT(clauses.size(), 1u) << c.name;
        std::string joined;
        for (const auto& [text, mark] : clauses) {
            EXPECT_LE(text.size(), Clauses::longest) << c.name;
            EXPECT_EQ(mark, 0) << c.name;
            EXPECT_NE(static_cast<unsigned char>(text.front()) & 0xC0, 0x80) << c.name << ": cut inside a letter";
            EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0) << c.name << ": cut inside a letter";
            joined += text;
        }
        // Nothing is lost but the spaces between clauses, and a word is cut
        // only when it is longer than the bound.
        std::string unspaced = c.text;
        std::erase(unspaced, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, unspaced) << c.name;
        if (c.name == std::string("words")) {
            for (const auto& clause : clauses) {
                EXPECT_TRUE(clause.first.ends_with("word")) << clause.first;
            }
        }
    }
}

} // namespace
} // namespace speak
