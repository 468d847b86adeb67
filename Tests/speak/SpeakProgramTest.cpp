// nubra-speak run as the host runs it: sentences in, packet records out.
#include "ProgramRun.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace speak::testing {
namespace {

using Records = std::vector<std::vector<std::uint8_t>>;

const std::string program = SPEAK_PROGRAM;

// Only the braces, keys and quotes are built here. The text is pasted in unescaped, so it must
// already be valid inside a JSON string, and extra must bring its own leading comma: line("a",
// "da", R"(,"rate":0.5)") gives {"text":"a","language":"da","rate":0.5} and a line feed.
std::string line(const std::string& text, const std::string& language, const std::string& extra = "") {
    return R"({"text":")" + text + R"(","language":")" + language + "\"" + extra + "}\n";
}

const std::string hello = "Hello there, the weather is fine today.";
const std::string hej = "Hej, vejret er godt i dag.";

// Runs the program once over the whole input. The checks are non-fatal, so the caller still gets
// its records after a wrong status or message, and output that cannot be parsed comes back as an
// empty list. The error text must match in full, which by default means that nothing was written
// to standard error.
Records speak(const std::string& input, int expectedStatus = 0, const std::string& expectedError = "") {
    const ProgramResult run = runProgram({program}, input);
    EXPECT_EQ(run.status, expectedStatus);
    EXPECT_EQ(run.err, expectedError);
    const auto records = parseRecords(run.out);
    EXPECT_TRUE(records) << "output ends inside a record";
    return records.value_or(Records{});
}

// An end mark is a record of length zero. The positions count packets and earlier marks alike, as
// indices into the whole output.
std::vector<std::size_t> markPositions(const Records& records) {
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].empty()) {
            marks.push_back(i);
        }
    }
    return marks;
}

TEST(SpeakProgram, EmptyInputWritesNothing) {
    const ProgramResult run = runProgram({program}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.empty());
}

TEST(SpeakProgram, EndMarksComeExactlyWhereAsked) {
    // The yardstick for all cases below: how many packets this sentence gives by itself, with no
    // mark among them.
    const std::size_t alone = speak(line(hello, "en-US")).size();
    ASSERT_GT(alone, 10u);
    struct Case {
        std::string input;
        std::vector<std::size_t> marks; // in sentences: the mark after the n-th
    };
    for (const Case& c : {
             Case{line(hello, "en-US"), {}},
             Case{line(hello, "en-US", R"(,"marksEnd":false)"), {}},
             Case{line(hello, "en-US", R"(,"marksEnd":true)"), {1}},
             Case{line(hello, "en-US", R"(,"marksEnd":true)") + line(hello, "en-US") +
                      line(hello, "en-US", R"(,"marksEnd":true)"),
                  {1, 3}},
         }) {
        const Records records = speak(c.input);
        const auto marks = markPositions(records);
        // Fatal, because the loop below uses the indices of marks to read c.marks.
        ASSERT_EQ(marks.size(), c.marks.size()) << c.input;
        std::size_t packets = 0;
        for (const auto& record : records) {
            packets += record.empty() ? 0 : 1;
        }
        // Every sentence brings about as many packets as it does alone (the
        // resampler carries a few samples on into the next one), so the n-th
        // mark stands after n sentences' packets and the earlier marks.
        const std::size_t sentences = static_cast<std::size_t>(std::count(c.input.begin(), c.input.end(), '\n'));
        // Allows a drift of one packet for each sentence.
        EXPECT_NEAR(static_cast<double>(packets), static_cast<double>(sentences * alone), sentences) << c.input;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // With 100 packets a sentence, marks after sentences 1 and 3 are expected at 100 and
            // 301, the second one shifted by the mark before it. The tolerance is 0 for the first
            // and 2 for the second, since only earlier sentences can carry samples over. The
            // entries in c.marks start at 1, so the unsigned subtraction cannot wrap.
            EXPECT_NEAR(static_cast<double>(marks[i]), static_cast<double>(c.marks[i] * alone + i), c.marks[i] - 1)
                << c.input;
        }
        // When the last sentence asks for a mark, nothing may follow it, which the tolerance above
        // would not catch.
        if (!c.marks.empty() && c.marks.back() == sentences) {
            EXPECT_EQ(marks.back(), records.size() - 1);
        }
    }
}

TEST(SpeakProgram, BadLineEndsTheProgramAfterTheGoodOnes) {
    const Records good = speak(line(hello, "en-US", R"(,"marksEnd":true)") + line(hej, "da"));
    for (const std::string bad : {"\n", "{\"text\":\"missing language\"}\n", "not json\n", "[1,2]\n"}) {
        // The bad line stands third, before another good one. A record count equal to that of the
        // two good lines alone shows that those were finished and that the line after the bad one
        // was not spoken.
        const Records records = speak(
            line(hello, "en-US", R"(,"marksEnd":true)") + line(hej, "da") + bad + line(hello, "en-US"), 1, "bad_input");
        EXPECT_EQ(records.size(), good.size()) << bad;
    }
    EXPECT_TRUE(speak("\n", 1, "bad_input").empty());
}

TEST(SpeakProgram, TextWithoutSpeechGivesNoPacketOnlyItsEndMark) {
    for (const char* language : {"da", "en"}) {
        // In the raw string the backslashes reach the program as JSON escapes, so it is the parser
        // there that turns them into a line feed and a tab.
        for (const char* text : {"", " ", R"(\n\t )", "...", "?! ,"}) {
            // Records{{}} holds one empty record, the mark alone, while Records{} below holds
            // none.
            EXPECT_EQ(speak(line(text, language, R"(,"marksEnd":true)")), Records{{}}) << language << " " << text;
            EXPECT_EQ(speak(line(text, language)), Records{}) << language << " " << text;
        }
    }
}

TEST(SpeakProgram, LastLineMayLackItsLineFeed) {
    std::string input = line(hej, "da", R"(,"marksEnd":true)");
    input.pop_back();
    const Records records = speak(input);
    ASSERT_GT(records.size(), 10u);
    EXPECT_TRUE(records.back().empty());
}

struct Engine {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    std::string language;
    std::string text;
    std::vector<std::string> ownCommand; // writes a WAV file of the same speech to standard output
};

class SpeaksLikeTheEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(SpeaksLikeTheEngine, DecodedSpeechLastsAsLongAsTheEngineOwnOutput) {
    const Engine& engine = GetParam();
    const Records records = speak(line(engine.text, engine.language));
    ASSERT_FALSE(records.empty());
    const Decoded decoded = decodePackets(records);
    EXPECT_EQ(decoded.badPackets, 0);
    // No mark was asked for, so each record must decode to one packet of 960 samples, 20 ms at 48
    // kHz.
    EXPECT_EQ(decoded.samples.size(), records.size() * 960);

    const ProgramResult own = runProgram(engine.ownCommand, "");
    ASSERT_EQ(own.status, 0) << own.err;
    const auto wave = readWave(own.out);
    ASSERT_TRUE(wave);
    // Each side is measured at its own sample rate, so the two compare in seconds although the
    // program resamples.
    const double expected = audibleSeconds(wave->samples, wave->sampleRate);
    const double actual = audibleSeconds(decoded.samples, 48'000);
    // Keeps two silent outputs from passing as equal.
    EXPECT_GT(expected, 1.0);
    EXPECT_NEAR(actual, expected, 0.05);
}

// Each command names its voice outright, so a wrong voice choice in the program shows up as a
// different length. The last entry compares an unknown language with the Danish voice.
INSTANTIATE_TEST_SUITE_P(
    Languages, SpeaksLikeTheEngine,
    ::testing::Values(
        Engine{"EnglishWithFlite", "en-GB", hello, {FLITE_PROGRAM, "-voice", "slt", "-t", hello, "-o", "/dev/stdout"}},
        Engine{"DanishWithEspeak", "da-DK", hej, {ESPEAK_PROGRAM, "-v", "gmq/da", "--stdout", hej}},
        Engine{"GermanWithEspeak",
               "de",
               "Guten Tag, wie geht es Ihnen?",
               {ESPEAK_PROGRAM, "-v", "gmw/de", "--stdout", "Guten Tag, wie geht es Ihnen?"}},
        Engine{"UnknownLanguageSpeaksDanish", "xx", hej, {ESPEAK_PROGRAM, "-v", "gmq/da", "--stdout", hej}}),
    [](const ::testing::TestParamInfo<Engine>& param) { return std::string(param.param.name); });

TEST(SpeakProgram, RateScalesTheSpeakingSpeed) {
    const auto seconds = [](const std::string& extra) {
        // One English and one Danish line, so that the rate has to reach both Flite and espeak-ng.
        const Decoded decoded = decodePackets(speak(line(hello, "en", extra) + line(hej, "da", extra)));
        return audibleSeconds(decoded.samples, 48'000);
    };
    const double normal = seconds("");
    // A rate of 0.5 is the same as giving none. If normal were 4 s, rate 1.0 would have to stay
    // below 2.8 s and rate 0.0 exceed 6 s.
    EXPECT_NEAR(seconds(R"(,"rate":0.5)"), normal, 0.05);
    EXPECT_LT(seconds(R"(,"rate":1.0)"), 0.7 * normal);
    EXPECT_GT(seconds(R"(,"rate":0.0)"), 1.5 * normal);
}

} // namespace
} // namespace speak::testing
