#include "AsyncStream.hpp"
#include "EspeakPhones.hpp"
#include "PocketSphinxDictation.hpp"
#include "SpeechReader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace speech {

struct SpeechReaderProbe {
    static std::optional<Locale> locale(const std::string& language) { return SpeechReader::locale(language); }

    // A result's words and its encoded line, with or without times.
    static std::string line(const TranscriptionResult& result, bool times)
    {
        SpeechReader::Line line{result.plainText(), result.isFinal, std::nullopt};
        if (times)
            line.words = SpeechReader::words(result.text);
        Bytes bytes = SpeechReader::encode(line);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // The reading thread over `from`, PCM passed through unconverted.
    static std::shared_ptr<AsyncStream<AnalyzerInput>> sound(int from, const AudioFormat& format)
    {
        return SpeechReader::sound(
            from, SoundCutter(std::nullopt),
            [format](const Bytes& samples) -> std::optional<AnalyzerInput> {
                AudioBuffer buffer{format, std::vector<std::int16_t>(samples.size() / 2)};
                std::memcpy(buffer.samples.data(), samples.data(), buffer.samples.size() * 2);
                return AnalyzerInput{std::move(buffer)};
            },
            [] { return std::nullopt; });
    }
};

namespace {

TEST(Locale, LanguageAndRegionInAnySpelling)
{
    struct Case {
        const char* identifier;
        std::optional<std::string> language;
        std::optional<std::string> region;
    };
    const Case cases[] = {
        {"en-US", "en", "US"}, {"en_us", "en", "US"}, {"EN-us", "en", "US"}, {"en", "en", std::nullopt},
        {"en_US.UTF-8", "en", "US"}, {"zh-Hant-TW", "zh", "TW"}, {"es-419", "es", "419"}, {"", std::nullopt, std::nullopt},
        {"1234", std::nullopt, std::nullopt}, {"en-", "en", std::nullopt},
    };
    for (const Case& c : cases) {
        Locale locale = Locale::make(c.identifier);
        EXPECT_EQ(locale.languageCode, c.language) << c.identifier;
        EXPECT_EQ(locale.regionCode, c.region) << c.identifier;
    }
}

TEST(DictationTranscriber, InstalledLocalesNeedCompleteModels)
{
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("speech-models-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto model = [&](const std::string& name, bool withDictionary) {
        fs::create_directories(root / name / name);
        std::ofstream(root / name / name / "mdef") << "x";
        std::ofstream(root / name / (name + ".lm.bin")) << "x";
        if (withDictionary)
            std::ofstream(root / name / ("cmudict-" + name + ".dict")) << "x";
    };
    EXPECT_TRUE(DictationTranscriber::installedLocales(root).empty()); // no folder at all
    model("fr-fr", true);
    model("de-de", false);
    model("en-us", true);
    auto locales = DictationTranscriber::installedLocales(root);
    ASSERT_EQ(locales.size(), 2u);
    EXPECT_EQ(locales[0].identifier, "en-us");
    EXPECT_EQ(locales[1].identifier, "fr-fr");
    fs::remove_all(root);
}

// Against the installed en-us model.
TEST(SpeechReader, ChoosesTheRecognizerLocale)
{
    struct Case {
        const char* language;
        bool found;
    };
    const Case cases[] = {
        {"en-US", true}, {"en_us", true}, {"en-GB", true}, {"en", true}, {"EN", true},
        {"da", false}, {"da-DK", false}, {"", false}, {"us", false},
    };
    for (const Case& c : cases) {
        auto locale = SpeechReaderProbe::locale(c.language);
        EXPECT_EQ(locale.has_value(), c.found) << c.language;
        if (locale) {
            EXPECT_EQ(locale->identifier, "en-us");
        }
    }
}

// Input that comes faster than it is recognised stays unread instead of piling up in memory.
TEST(SpeechReader, ReadsOnlyAFewSecondsAhead)
{
    const auto format = *AudioFormat::make(AudioFormat::Sample::int16, 16000, 1, true);
    const std::size_t total = 16000 * 2 * 120; // two minutes, all available at once
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    std::vector<char> audio(total, 1);
    ASSERT_EQ(std::fwrite(audio.data(), 1, total, file), total);
    ASSERT_EQ(std::fflush(file), 0);
    int fd = ::fileno(file);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    auto stream = SpeechReaderProbe::sound(fd, format);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto readAhead = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
    EXPECT_GT(readAhead, 0u);
    EXPECT_LE(readAhead, 16000u * 2 * 10 + 65536) << "more than ten seconds read ahead";

    std::size_t samples = 0;
    while (auto input = stream->next())
        samples += input->buffer.samples.size();
    EXPECT_EQ(samples * 2, total);
    std::fclose(file);
}

TEST(SpeechReader, LinesCarryTimedRunsAsWords)
{
    TranscriptionResult result{{{"go", TimeRange{0.5, 0.25}},
                                {" ", std::nullopt},
                                {" ", TimeRange{0.75, 0.0625}},
                                {"\tnorth\n", TimeRange{1, 0.5}}},
                               true};
    EXPECT_EQ(SpeechReaderProbe::line(result, false), R"({"text":"go  \tnorth\n","final":true})");
    EXPECT_EQ(SpeechReaderProbe::line(result, true),
              R"({"text":"go  \tnorth\n","final":true,"words":[{"text":"go","start":0.5,"end":0.75},)"
              R"({"text":"","start":0.75,"end":0.8125},{"text":"north","start":1.0,"end":1.5}]})");

    TranscriptionResult untimed{{{"hello", std::nullopt}}, false};
    EXPECT_EQ(SpeechReaderProbe::line(untimed, true), R"({"text":"hello","final":false,"words":[]})");

    TranscriptionResult broken{{{"\xff", std::nullopt}}, false};
    EXPECT_ANY_THROW(SpeechReaderProbe::line(broken, false));
}

TEST(EspeakPhones, MnemonicsBecomeModelPhones)
{
    struct Case {
        const char* mnemonics;
        std::optional<std::string> phones;
    };
    const Case cases[] = {
        {"n'Vbr@", "N AH B R AH"},
        {"d'aSwUd", "D AE SH W UH D"},
        {"tS'3:tS", "CH ER CH"},
        {"'eImi;@b@L", "EY M IY AH B AH L"},
        {"z'aIl@f,oUn", "Z AY L AH F OW N"},
        {"a#b'aUt", "AH B AW T"},
        {"w'aI3", "W AY ER"},
        {"T'IN", "TH IH NG"},
        {"'", std::nullopt},
        {"kY", std::nullopt}, // a mnemonic without a phone
    };
    for (const Case& c : cases)
        EXPECT_EQ(EspeakPhones::fromMnemonics(c.mnemonics), c.phones) << c.mnemonics;

    auto speller = EspeakPhones::make();
    ASSERT_TRUE(speller);
    EXPECT_EQ(speller->phones("nubra"), "N AH B R AH");
}

TEST(AsyncStream, HandsOverInOrderThenEndsOrFails)
{
    AsyncStream<int> stream;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            stream.yield(i);
        stream.finish(std::make_exception_ptr(std::runtime_error("read failed")));
    });
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(stream.next(), i);
    EXPECT_THROW(stream.next(), std::runtime_error);
    producer.join();

    AsyncStream<int> ended;
    ended.finish();
    ended.yield(1); // after the end: dropped
    EXPECT_EQ(ended.next(), std::nullopt);
}

TEST(AsyncStream, ABoundedStreamHoldsBackItsProducer)
{
    auto weight = [](const int& value) { return static_cast<std::size_t>(value); };
    AsyncStream<int> stream(3, weight);
    stream.yield(2);
    stream.yield(1); // 3 held: full
    std::atomic<int> yielded = 0;
    std::thread producer([&] {
        stream.yield(1); // waits for room
        ++yielded;
        stream.yield(5); // heavier than the limit: waits until the stream is empty
        ++yielded;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 0);
    EXPECT_EQ(stream.next(), 2);
    while (yielded < 1)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 1);
    stream.finish(); // wakes the producer; its element is dropped
    producer.join();
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);

    AsyncStream<int> empty(3, weight);
    empty.yield(5); // an empty stream takes any element
    EXPECT_EQ(empty.next(), 5);
}

} // namespace
} // namespace speech

namespace speech {

struct SpeechAnalyzerProbe {
    static std::optional<std::string> pronunciation(const SpeechAnalyzer& analyzer, const std::string& word)
    {
        return analyzer.pronunciation(word);
    }
};

namespace {

// Loads the installed en-us model (about a second).
TEST(SpeechAnalyzer, AddsHintWordsTheDictionaryLacks)
{
    DictationTranscriber transcriber(*DictationTranscriber::supportedLocale(Locale::make("en-US")), {});
    SpeechAnalyzer analyzer(transcriber);
    ASSERT_FALSE(SpeechAnalyzerProbe::pronunciation(analyzer, "nubra"));
    auto gateway = SpeechAnalyzerProbe::pronunciation(analyzer, "gateway");
    ASSERT_TRUE(gateway);

    AnalysisContext context;
    context.contextualStrings[ContextualStringsTag::general] = {"Nubra gateway,", "  ", "--", "(Zorblax)", "nubra"};
    analyzer.setContext(context);
    EXPECT_EQ(SpeechAnalyzerProbe::pronunciation(analyzer, "nubra"), "N AH B R AH");
    EXPECT_TRUE(SpeechAnalyzerProbe::pronunciation(analyzer, "zorblax"));
    EXPECT_EQ(SpeechAnalyzerProbe::pronunciation(analyzer, "gateway"), gateway); // known words stay as they are
    EXPECT_FALSE(SpeechAnalyzerProbe::pronunciation(analyzer, "--"));

    // Silence in, no results out, and the results end.
    AsyncStream<AnalyzerInput> input;
    input.yield({AudioBuffer{*AudioFormat::make(AudioFormat::Sample::int16, 16000, 1, true), std::vector<std::int16_t>(16000)}});
    input.finish();
    EXPECT_EQ(analyzer.analyzeSequence(input), 1.0);
    analyzer.finalizeAndFinish(1.0);
    EXPECT_FALSE(transcriber.results()->next());
}

} // namespace
} // namespace speech
