#include "Dictation.hpp"
#include "PocketSphinxAligner.hpp"
#include "Segmenter.hpp"
#include "Vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// Frames of speech (1) and silence (0), pushed one by one.
std::vector<Segmenter::Event> pushAll(Segmenter& segmenter, const std::vector<float>& probabilities) {
    std::vector<Segmenter::Event> events;
    for (float p : probabilities) events.push_back(segmenter.push(p));
    return events;
}

TEST(Segmenter, SpeechBetweenPausesIsOneSegmentWithItsMargins) {
    Segmenter segmenter;
    std::vector<float> frames(20, 0.0f);
    frames.resize(50, 0.9f); // speech in frames 20..49
    frames.resize(55, 0.1f); // a short pause stays in the segment
    frames.resize(70, 0.9f); // speech in 55..69
    frames.resize(70 + Segmenter::pauseFrames, 0.0f);
    auto events = pushAll(segmenter, frames);
    EXPECT_EQ(events[20], Segmenter::Event::opened);
    EXPECT_EQ(std::count(events.begin(), events.end(), Segmenter::Event::opened), 1);
    EXPECT_EQ(events.back(), Segmenter::Event::closed);
    EXPECT_FALSE(segmenter.isOpen());
    EXPECT_EQ(segmenter.first(), 20 - Segmenter::leadFrames);
    EXPECT_EQ(segmenter.end(), 70 + Segmenter::tailFrames);
    EXPECT_EQ(segmenter.speechFirst(), 20u);
    EXPECT_EQ(segmenter.speechEnd(), 70u);
    EXPECT_EQ(segmenter.speechFrames(), 45u);
}

TEST(Segmenter, EndlessSpeechIsCutAtTheLengthLimitAndGoesOn) {
    Segmenter segmenter;
    std::vector<Segmenter::Event> events = pushAll(segmenter, std::vector<float>(3 * Segmenter::maxFrames, 0.9f));
    std::vector<std::size_t> closes;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i] == Segmenter::Event::closed) closes.push_back(i);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0] + 1, Segmenter::maxFrames);
    // The next segment starts where the last one ended, with nothing lost or heard twice.
    EXPECT_EQ(events[closes[0] + 1], Segmenter::Event::opened);
    EXPECT_EQ(segmenter.first(), 2 * Segmenter::maxFrames);
    EXPECT_EQ(segmenter.end(), 3 * Segmenter::maxFrames);
    // Speech that only just stays above the lower threshold goes on after the cut too.
    Segmenter weak;
    std::vector<float> frames(Segmenter::maxFrames, 0.9f);
    frames.resize(Segmenter::maxFrames + 10, 0.4f);
    auto weakEvents = pushAll(weak, frames);
    EXPECT_EQ(weakEvents[Segmenter::maxFrames], Segmenter::Event::opened);
    EXPECT_EQ(weak.first(), Segmenter::maxFrames);
}

TEST(Segmenter, SegmentsNeverOverlapAndTheStreamsEndClosesTheLast) {
    Segmenter segmenter;
    std::vector<float> frames(5, 0.9f);
    frames.resize(5 + Segmenter::pauseFrames, 0.0f);
    frames.resize(frames.size() + 3, 0.9f); // speech again sooner than the lead margin
    pushAll(segmenter, frames);
    std::uint64_t firstEnd = 5 + Segmenter::tailFrames;
    ASSERT_TRUE(segmenter.isOpen());
    EXPECT_EQ(segmenter.first(), firstEnd);
    EXPECT_TRUE(segmenter.finish());
    EXPECT_FALSE(segmenter.isOpen());
    EXPECT_EQ(segmenter.end(), frames.size());
    EXPECT_FALSE(segmenter.finish());
}

TEST(PocketSphinxAligner, WrittenWordsBecomeDictionarySpellings) {
    struct Case {
        const char* word;
        std::vector<std::string> spellings;
    };
    const Case cases[] = {
        {"Mr.", {"mr"}},      {"cold-hearted,", {"cold", "hearted"}},
        {"don't", {"don't"}}, {"'quoted'", {"quoted"}},
        {"10", {"10"}},       {"--", {}},
        {"U.S.", {"us"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PocketSphinxAligner::spellings(c.word), c.spellings) << c.word;
}

AudioFormat modelFormat() {
    return *AudioFormat::make(AudioFormat::Sample::int16, 16000, 1, true);
}

// Loads the installed models (a fraction of a second).
TEST(SpeechAnalyzer, SilenceAndQuietNoiseGiveNoResults) {
    auto files = RecognizerFiles::find();
    ASSERT_TRUE(files);
    auto recognizer = loadRecognizer(*files);
    DictationTranscriber transcriber(*DictationTranscriber::supportedLocale(Locale::make("en-US")),
                                     {.audioTimeRange = true});
    SpeechAnalyzer analyzer(transcriber, recognizer);
    AnalysisContext context;
    context.contextualStrings[ContextualStringsTag::general] = {"Nubra gateway,", "  ", "--"};
    analyzer.setContext(context);

    AsyncStream<AnalyzerInput> input;
    std::vector<std::int16_t> quiet(48000);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = static_cast<std::int16_t>(i < 16000 ? 0 : 30 * std::sin(static_cast<double>(i) * 0.3));
    // Cut anywhere: buffers need not hold whole frames.
    input.yield({AudioBuffer{modelFormat(), std::vector<std::int16_t>(quiet.begin(), quiet.begin() + 777)}});
    input.yield({AudioBuffer{modelFormat(), std::vector<std::int16_t>(quiet.begin() + 777, quiet.end())}});
    input.finish();
    EXPECT_EQ(analyzer.analyzeSequence(input), 3.0);
    analyzer.finalizeAndFinish(3.0);
    EXPECT_FALSE(transcriber.results()->next());
}

TEST(SpeechAnalyzer, WithoutModelsThereIsNoAnalyzer) {
    DictationTranscriber transcriber(Locale::make("en-US"), {});
    EXPECT_THROW(SpeechAnalyzer(transcriber, nullptr), RecognizerFailure);
    EXPECT_THROW(transcriber.results()->next(), RecognizerFailure); // the results fail with it
    RecognizerFiles broken{"/nonexistent/libonnxruntime.so.1", "/nonexistent", "tiny", "/nonexistent", "/nonexistent"};
    EXPECT_THROW(loadRecognizer(broken), RecognizerFailure);
}

} // namespace
} // namespace speech
