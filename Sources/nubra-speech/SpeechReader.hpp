#pragma once

#include "Support/Bytes.hpp"
#include "recognizer/Transcriber.hpp"
#include "stream/SoundCutter.hpp"
#include "stream/SpeechSettings.hpp"
#include "stream/StandardStreams.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace speech {

// One transcription: the audio on standard input to one JSON line per recogniser result.
struct SpeechReader {
    SpeechSettings settings;
    std::function<void(ByteView)> write;
    // The loaded models, once they are needed; throws SpeechFailure(recognitionFailed).
    std::function<std::shared_ptr<Models>()> models;
    // The locales of the installed models, in order.
    std::vector<Locale> locales;

    // Reads the audio from `input` (positioned at its first byte) to its end and returns
    // once the last result line is written. Throws SpeechFailure. A line that cannot be
    // written stops the reading and the recognition at once.
    void run(int input) const;

private:
    friend struct SpeechReaderProbe;

    struct Word {
        std::string text;
        double start = 0;
        double end = 0;
    };

    struct Line {
        std::string text;
        bool final = false;
        std::optional<std::vector<Word>> words;
    };

    // The supported locale for `language`: the same language and region, else the first of
    // the same language.
    [[nodiscard]] static std::optional<Locale> locale(const std::string& language, std::span<const Locale> supported);
    [[nodiscard]] static std::vector<Word> words(const std::vector<TextRun>& in);
    [[nodiscard]] static Bytes encode(const Line& line);
};

// The reading thread: reads the input until it ends, cuts it into samples, converts them
// and hands them to the analyzer's queue, a few seconds ahead at most. Owned: stopping
// it (or destroying it) wakes it from a blocking read or a full queue and joins it.
class SoundReader {
public:
    using Conversion = std::function<std::optional<AnalyzerInput>(const Bytes&)>;
    // What the conversion still holds once the input has ended.
    using Drain = std::function<std::optional<AnalyzerInput>()>;

    // Audio read ahead of the recogniser, in milliseconds: beyond it the reading thread
    // waits, so input pushed faster than it is recognised waits in the pipe, not in memory.
    static constexpr std::size_t readAheadMilliseconds = 8000;

    // A queue of inputs bounded by readAheadMilliseconds.
    [[nodiscard]] static std::shared_ptr<InputQueue> makeQueue();

    // Starts reading `from` into `queue`. Throws SpeechFailure(recognitionFailed).
    SoundReader(int from, std::shared_ptr<InputQueue> queue, SoundCutter cutter, Conversion convert, Drain drain);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

private:
    std::shared_ptr<InputQueue> queue_;
    ReadWake wake_;
    std::jthread thread_;
};

// The whole job: system check, settings header, transcription. Throws SpeechFailure.
void transcribe();

} // namespace speech
