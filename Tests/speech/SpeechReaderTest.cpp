/*
 * Tests the choice of locale, the JSON lines written for results, and the thread that reads sound
 * ahead of the recogniser. SpeechReaderProbe wraps these pieces so that each can run without a
 * whole session. In the sound tests bytes go from a file descriptor through a SoundCutter and a
 * converter into a queue, which the test itself drains in place of the recogniser.
 */
#include "SpeechReader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace speech {

struct SpeechReaderProbe {
    // Among the installed models' locales.
    static std::optional<Locale> locale(const std::string& language) {
        return SpeechReader::locale(language, DictationTranscriber::supportedLocales());
    }

    // A result's words and its encoded line, with or without times.
    static std::string line(const TranscriptionResult& result, bool times) {
        // Words left unset keep the key out of the JSON, while a set but empty list is written as
        // "words":[].
        SpeechReader::Line line{result.plainText(), result.isFinal, std::nullopt};
        if (times) line.words = SpeechReader::words(result.text);
        Bytes bytes = SpeechReader::encode(line);
        return std::string(bytes.begin(), bytes.end());
    }

    // The reading thread over `from`, 16-bit PCM taken as it is, one float a sample.
    static std::unique_ptr<SoundReader> sound(int from, std::shared_ptr<InputQueue> queue, const AudioFormat& format) {
        // The converter keeps only the length: every two bytes become one zero float, enough for a
        // test that counts samples. The queue is shared, so a test can still read it once the
        // reader is destroyed.
        return std::make_unique<SoundReader>(
            from, std::move(queue), SoundCutter(std::nullopt),
            [format](const Bytes& samples) -> std::optional<AnalyzerInput> {
                return AnalyzerInput{AudioBuffer{format, std::vector<float>(samples.size() / 2)}};
            },
            [] { return std::nullopt; });
    }
};

namespace {

// Against the installed recogniser.
TEST(SpeechReader, ChoosesTheRecognizerLocale) {
    struct Case {
        const char* language;
        bool found;
    };
    // Letter case and underscore do not matter, and another region or none still finds the
    // language, so "en-GB" and "en" both give en-US. A region alone, as in "us", finds nothing.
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
    const auto format = *AudioFormat::make(AudioFormat::Sample::float32, 16000, 1);
    const std::size_t total = 16000 * 2 * 120; // two minutes, all available at once
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    std::vector<char> audio(total, 1);
    ASSERT_EQ(std::fwrite(audio.data(), 1, total, file), total);
    // The reader takes its bytes from the descriptor and not through stdio, so buffered ones must
    // reach the file first.
    ASSERT_EQ(std::fflush(file), 0);
    int fd = ::fileno(file);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    auto queue = SoundReader::makeQueue();
    auto reader = SpeechReaderProbe::sound(fd, queue, format);
    // Nothing takes from the queue yet, so what the thread has read after this pause is what it
    // reads unasked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The reader uses this same descriptor, so the file offset tells how many bytes it has taken.
    // Seeking by 0 from the current place only asks and does not disturb it.
    const auto readAhead = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
    EXPECT_GT(readAhead, 0u);
    EXPECT_LE(readAhead, 16000u * 2 * 10 + 65536) << "more than ten seconds read ahead";

    // Taking inputs out makes room for the reader to go on to the end of the file. At two bytes a
    // sample the count must match the whole file, so holding back loses nothing.
    std::size_t samples = 0;
    while (auto input = queue->next()) samples += input->buffer.samples.size();
    EXPECT_EQ(samples * 2, total);
    std::fclose(file);
}

TEST(SpeechReader, LinesCarryTimedRunsAsWords) {
    // The untimed run adds to the text but makes no word. The timed blank becomes a word with
    // empty text, and "\tnorth\n" is trimmed as a word but not in the text. A word ends at start
    // plus duration: 0.75 + 0.0625 = 0.8125.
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

    // The byte 0xff never occurs in UTF-8, so encoding has to throw instead of writing a broken
    // line.
    TranscriptionResult broken{{{"\xff", std::nullopt}}, false};
    EXPECT_ANY_THROW(SpeechReaderProbe::line(broken, false));
}

// Destroying the reader stops its thread even while the input stays open and silent.
TEST(SoundReader, StopsWhileTheInputIsQuiet) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto format = *AudioFormat::make(AudioFormat::Sample::float32, 16000, 1);
    auto queue = SoundReader::makeQueue();
    auto started = std::chrono::steady_clock::now();
    // The pipe is empty and its write end stays open, so a plain read would wait without end.
    SpeechReaderProbe::sound(fds[0], queue, format).reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The queue must be finished by now, so that whoever reads it gets an end instead of waiting
    // for more.
    EXPECT_EQ(queue->next(), std::nullopt);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace speech
