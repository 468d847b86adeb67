// English spoken by nubra-speak and read back by nubra-speech.
#include "ProgramRun.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace speak::testing {
namespace {

const std::vector<std::string> sentences = {
    "Hello there, the weather is fine today.",
    "Please call me tomorrow morning.",
    "I would like a cup of coffee.",
    "The meeting starts at ten o'clock.",
    "We need to buy some bread and milk.",
    "My brother lives in a small house near the river.",
    "Can you send me the report before lunch?",
    "Thank you very much for your help.",
};

std::vector<std::string> words(const std::string& text) {
    std::string plain;
    for (const char c : text) {
        plain += std::isalnum(static_cast<unsigned char>(c)) || c == '\'' ? static_cast<char>(std::tolower(c)) : ' ';
    }
    std::istringstream stream(plain);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

// Word error rate: edits (substitutions, insertions, deletions) over the
// reference's word count.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return static_cast<double>(row[heard.size()]) / static_cast<double>(reference.size());
}

TEST(RoundTrip, EnglishComesBackMostlyRight) {
    std::string input;
    std::string reference;
    for (const auto& sentence : sentences) {
        input += nlohmann::json{{"text", sentence}, {"language", "en-US"}, {"marksEnd", true}}.dump() + "\n";
        reference += sentence + " ";
    }
    const ProgramResult spoken = runProgram({SPEAK_PROGRAM}, input);
    ASSERT_EQ(spoken.status, 0) << spoken.err;

    // The records go to the transcriber unchanged, end marks included.
    const std::string settings = R"({"language":"en-US","sampleRate":48000,"isOpus":true,"words":[]})";
    std::string header(4, '\0');
    header[2] = static_cast<char>(settings.size() >> 8);
    header[3] = static_cast<char>(settings.size() & 0xFF);
    const ProgramResult read =
        runProgram({SPEECH_PROGRAM}, header + settings + std::string(spoken.out.begin(), spoken.out.end()), 120);
    ASSERT_EQ(read.status, 0) << read.err;

    std::string heard;
    std::istringstream lines(std::string(read.out.begin(), read.out.end()));
    for (std::string line; std::getline(lines, line);) {
        const auto result = nlohmann::json::parse(line);
        if (result.at("final").get<bool>()) {
            heard += result.at("text").get<std::string>() + " ";
        }
    }
    const double rate = wordErrorRate(words(reference), words(heard));
    RecordProperty("word_error_rate", std::to_string(rate));
    std::cout << "word error rate " << rate << "\nheard: " << heard << "\n";
    EXPECT_LE(rate, 0.25) << heard;
}

TEST(RoundTrip, WordErrorRateCountsEdits) {
    struct Case {
        const char* reference;
        const char* heard;
        double rate;
    };
    for (const Case c :
         {Case{"a b c d", "a b c d", 0}, Case{"a b c d", "a x c d", 0.25}, Case{"a b c d", "a b c", 0.25},
          Case{"a b c d", "a b y c d", 0.25}, Case{"a b", "", 1}, Case{"Hello, there!", "hello there", 0}}) {
        EXPECT_DOUBLE_EQ(wordErrorRate(words(c.reference), words(c.heard)), c.rate) << c.reference << " / " << c.heard;
    }
}

} // namespace
} // namespace speak::testing
