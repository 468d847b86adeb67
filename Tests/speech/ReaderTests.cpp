/*
 * Exercises the path from input bytes to output lines: finding the recogniser's files and locale,
 * reading sound on a thread, and encoding results as JSON. SpeechReaderProbe gives the tests
 * access to the single steps of SpeechReader. Sound passes from the reading thread to its consumer
 * through an AsyncStream, whose limit makes a fast producer wait, and whose end or failure reaches
 * the consumer after the elements already held. Several tests use real threads, temporary files or
 * installed recogniser files.
 */
#include "AsyncStream.hpp"
#include "EspeakPhones.hpp"
#include "Dictation.hpp"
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

// Declared outside the unnamed namespace, where its name would be local to this file; it forwards
// to the steps of SpeechReader that the tests call one by one.
struct SpeechReaderProbe {
    static std::optional<Locale> locale(const std::string& language) { return SpeechReader::locale(language); }

    // A result's words and its encoded line, with or without times.
    static std::string line(const TranscriptionResult& result, bool times) {
        // Words start out unset, which leaves the key out of the line; an empty list would instead
        // be written as "words":[].
        SpeechReader::Line line{result.plainText(), result.isFinal, std::nullopt};
        if (times) line.words = SpeechReader::words(result.text);
        Bytes bytes = SpeechReader::encode(line);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // The reading thread over `from`, PCM passed through unconverted.
    static std::shared_ptr<AsyncStream<AnalyzerInput>> sound(int from, const AudioFormat& format) {
        return SpeechReader::sound(
            from, SoundCutter(std::nullopt),
            [format](const Bytes& samples) -> std::optional<AnalyzerInput> {
                // Two bytes make one sample, so the buffer is sized to half the byte count before
                // the bytes are copied in.
                AudioBuffer buffer{format, std::vector<std::int16_t>(samples.size() / 2)};
                std::memcpy(buffer.samples.data(), samples.data(), buffer.samples.size() * 2);
                return AnalyzerInput{std::move(buffer)};
            },
            [] { return std::nullopt; });
    }
};

namespace {

TEST(Locale, LanguageAndRegionInAnySpelling) {
    struct Case {
        const char* identifier;
        std::optional<std::string> language;
        std::optional<std::string> region;
    };
    // Separator and case are ignored on input and normalised on output; scripts and encodings are
    // dropped, and a region may be digits while a language may not.
    const Case cases[] = {
        {"en-US", "en", "US"},
        {"en_us", "en", "US"},
        {"EN-us", "en", "US"},
        {"en", "en", std::nullopt},
        {"en_US.UTF-8", "en", "US"},
        {"zh-Hant-TW", "zh", "TW"},
        {"es-419", "es", "419"},
        {"", std::nullopt, std::nullopt},
        {"1234", std::nullopt, std::nullopt},
        {"en-", "en", std::nullopt},
    };
    for (const Case& c : cases) {
        Locale locale = Locale::make(c.identifier);
        EXPECT_EQ(locale.languageCode, c.language) << c.identifier;
        EXPECT_EQ(locale.regionCode, c.region) << c.identifier;
    }
}

TEST(RecognizerFiles, NeedEveryFileOfAKnownSize) {
    namespace fs = std::filesystem;
    // The process id keeps runs going on at the same time apart, and the removal below clears what
    // an earlier process with the same id may have left.
    fs::path root = fs::temp_directory_path() / ("speech-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path lib = root / "lib";
    fs::path data = root / "share";
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "tiny")); // no folder at all
    const char* files[] = {"lib/libonnxruntime.so.1", "share/moonshine/tokens.txt", "share/silero_vad_v5.onnx",
                           "share/moonshine/tiny/encoder_model.onnx", "share/moonshine/tiny/decoder_model_merged.onnx"};
    // Leaves out one file per round. The last round, with missing equal to the number of files,
    // leaves out none and is the one that must succeed.
    for (std::size_t missing = 0; missing <= std::size(files); ++missing) {
        fs::remove_all(root);
        for (std::size_t i = 0; i < std::size(files); ++i) {
            if (i == missing) continue;
            fs::create_directories((root / files[i]).parent_path());
            // The temporary stream closes at the end of the statement, so the file is complete
            // before findIn() looks for it.
            std::ofstream(root / files[i]) << "x";
        }
        auto found = RecognizerFiles::findIn(lib, data, "tiny");
        EXPECT_EQ(found.has_value(), missing == std::size(files)) << missing;
        if (found) {
            EXPECT_EQ(found->model, data / "moonshine" / "tiny");
            EXPECT_EQ(found->size, "tiny");
        }
    }
    // Relies on the complete tree that the last round left in place.
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "base")); // that size is not there
    fs::create_directories(data / "moonshine" / "huge");
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "huge")); // a size the program does not know
    fs::remove_all(root);
}

// Against the installed recogniser.
TEST(SpeechReader, ChoosesTheRecognizerLocale) {
    struct Case {
        const char* language;
        bool found;
    };
    // A request for another English region, or for none, falls back to en-US; a bare region such
    // as us is not taken for a language.
    const Case cases[] = {
        {"en-US", true}, {"en_us", true},  {"en-GB", true}, {"en", true},  {"EN", true},
        {"da", false},   {"da-DK", false}, {"", false},     {"us", false},
    };
    for (const Case& c : cases) {
        auto locale = SpeechReaderProbe::locale(c.language);
        EXPECT_EQ(locale.has_value(), c.found) << c.language;
        if (locale) {
            EXPECT_EQ(locale->identifier, "en-US");
        }
    }
}

// Input that comes faster than it is recognised stays unread instead of piling up in memory.
TEST(SpeechReader, ReadsOnlyAFewSecondsAhead) {
    const auto format = *AudioFormat::make(AudioFormat::Sample::int16, 16000, 1, true);
    // 16000 samples * 2 bytes * 120 s = 3,840,000 bytes, far above the read-ahead allowed below.
    const std::size_t total = 16000 * 2 * 120; // two minutes, all available at once
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    std::vector<char> audio(total, 1);
    ASSERT_EQ(std::fwrite(audio.data(), 1, total, file), total);
    // The reader works on the descriptor, so the data must leave the FILE buffer first, and the
    // offset must then go back from the end to the start.
    ASSERT_EQ(std::fflush(file), 0);
    int fd = ::fileno(file);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    auto stream = SpeechReaderProbe::sound(fd, format);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Asks for the offset without moving it. The reading thread uses the same descriptor, so this
    // shows how far it has read while nobody takes elements.
    const auto readAhead = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
    EXPECT_GT(readAhead, 0u);
    // Ten seconds are 320,000 bytes; the extra 65536 leaves room for a read that overshoots the
    // limit.
    EXPECT_LE(readAhead, 16000u * 2 * 10 + 65536) << "more than ten seconds read ahead";

    // Taking elements makes room for the reader, so draining the stream must bring every byte of
    // the file through.
    std::size_t samples = 0;
    while (auto input = stream->next()) samples += input->buffer.samples.size();
    EXPECT_EQ(samples * 2, total);
    // Closed after the stream has ended, since the reading thread needs the descriptor until then.
    std::fclose(file);
}

TEST(SpeechReader, LinesCarryTimedRunsAsWords) {
    // A time range is a start and a duration: 0.5 and 0.25 end at 0.75. The untimed run adds to
    // the text but makes no word, and a timed run of white space becomes a word with empty text.
    // Words are trimmed, the line's text is not. The times are exact binary fractions, so they
    // print without rounding.
    TranscriptionResult result{{{"go", TimeRange{0.5, 0.25}},
                                {" ", std::nullopt},
                                {" ", TimeRange{0.75, 0.0625}},
                                {"\tnorth\n", TimeRange{1, 0.5}}},
                               true};
    EXPECT_EQ(SpeechReaderProbe::line(result, false), R"({"text":"go  \tnorth\n","final":true})");
    EXPECT_EQ(SpeechReaderProbe::line(result, true),
              R"({"text":"go  \tnorth\n","final":true,"words":[{"text":"go","start":0.5,"end":0.75},)"
              R"({"text":"","start":0.75,"end":0.8125},{"text":"north","start":1.0,"end":1.5}]})");

    // Asking for times on a result without them gives an empty list, not a missing key.
    TranscriptionResult untimed{{{"hello", std::nullopt}}, false};
    EXPECT_EQ(SpeechReaderProbe::line(untimed, true), R"({"text":"hello","final":false,"words":[]})");

    // The byte 0xFF can't occur in UTF-8, so encoding must throw instead of writing a broken line.
    TranscriptionResult broken{{{"\xff", std::nullopt}}, false};
    EXPECT_ANY_THROW(SpeechReaderProbe::line(broken, false));
}

TEST(EspeakPhones, MnemonicsBecomeModelPhones) {
    struct Case {
        const char* mnemonics;
        std::optional<std::string> phones;
    };
    // Stress marks add no phone of their own, and one mnemonic may span several characters, as tS
    // gives CH.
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
    for (const Case& c : cases) EXPECT_EQ(EspeakPhones::fromMnemonics(c.mnemonics), c.phones) << c.mnemonics;

    auto speller = EspeakPhones::make();
    ASSERT_TRUE(speller);
    EXPECT_EQ(speller->phones("nubra"), "N AH B R AH");
}

TEST(AsyncStream, HandsOverInOrderThenEndsOrFails) {
    AsyncStream<int> stream;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) stream.yield(i);
        // The failure is kept behind the elements, so the consumer gets all 1000 before next()
        // throws.
        stream.finish(std::make_exception_ptr(std::runtime_error("read failed")));
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(stream.next(), i);
    EXPECT_THROW(stream.next(), std::runtime_error);
    // The thread holds references to the stream, so it must end before the stream goes away.
    producer.join();

    AsyncStream<int> ended;
    ended.finish();
    ended.yield(1); // after the end: dropped
    EXPECT_EQ(ended.next(), std::nullopt);
}

TEST(AsyncStream, ABoundedStreamHoldsBackItsProducer) {
    // Each element weighs its own value, so the sums below can be followed directly against the
    // limit of 3.
    auto weight = [](const int& value) { return static_cast<std::size_t>(value); };
    AsyncStream<int> stream(3, weight);
    stream.yield(2);
    stream.yield(1); // 3 held: full
    // Counts the yields that have returned; it is atomic because both threads use it.
    std::atomic<int> yielded = 0;
    std::thread producer([&] {
        stream.yield(1); // waits for room
        ++yielded;
        stream.yield(5); // heavier than the limit: waits until the stream is empty
        ++yielded;
    });
    // Gives the producer time to get past the full stream if it wrongly could.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 0);
    // Taking 2 leaves 1 held, and 1 + 1 fits the limit of 3, so the first waiting yield returns;
    // the 5 still has to wait.
    EXPECT_EQ(stream.next(), 2);
    while (yielded < 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 1);
    stream.finish(); // wakes the producer; its element is dropped
    producer.join();
    // These are the 1 yielded at the start and the producer's 1; both outlive finish(), and the 5
    // never appears.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);

    // Without this exception, an element heavier than the limit would wait forever.
    AsyncStream<int> empty(3, weight);
    empty.yield(5); // an empty stream takes any element
    EXPECT_EQ(empty.next(), 5);
}

} // namespace
} // namespace speech
