#pragma once

#include "AsyncStream.hpp"
#include "Dictation.hpp"
#include "SoundCutter.hpp"
#include "SpeechSettings.hpp"
#include "StandardStreams.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace speech {

// One transcription: the audio on standard input to one JSON line per recogniser result.
struct SpeechReader {
    SpeechSettings settings;
    std::function<void(std::span<const std::byte>)> write;
    // The loaded models, once they are needed; throws RecognizerFailure.
    std::function<std::shared_ptr<Recognizer>()> recognizer;

    // Reads the audio from `input` (positioned at its first byte) to its end and returns
    // once the last result line is written. Throws SpeechFailure, or the recogniser's or
    // the stream's own failure.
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

    static std::optional<Locale> locale(const std::string& language);
    static std::vector<Word> words(const std::vector<TextRun>& in);
    static Bytes encode(const Line& line);

    using Conversion = std::function<std::optional<AnalyzerInput>(const Bytes&)>;
    using Drain = std::function<std::optional<AnalyzerInput>()>;
    // `drain` gives what the conversion still holds once the input has ended.
    static std::shared_ptr<AsyncStream<AnalyzerInput>> sound(int from, SoundCutter cutter, Conversion convert,
                                                             Drain drain);
};

// The whole job: system check, settings header, transcription.
void transcribe();

} // namespace speech
