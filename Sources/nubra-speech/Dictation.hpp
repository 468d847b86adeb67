#pragma once

// The dictation recogniser: supported locales from the installed files, a transcriber
// whose results arrive as a stream, and an analyzer that takes PCM buffers, cuts them into
// segments of speech by voice-activity detection, transcribes each with the Moonshine model
// (again and again while it grows, for provisional results, and once more when it closes)
// and yields provisional and final results, with word times found by forced alignment.

#include "AsyncStream.hpp"
#include "AudioFormat.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// A failure reported by the recogniser.
class RecognizerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A locale identifier with its language and region codes ("en-us", "en_US" and "EN-US"
// all have language "en" and region "US").
struct Locale {
    std::string identifier;
    std::optional<std::string> languageCode;
    std::optional<std::string> regionCode;

    static Locale make(std::string_view identifier);
    bool sameLanguageAndRegion(const Locale& other) const;
};

struct TimeRange {
    double start = 0;
    double duration = 0;
    double end() const { return start + duration; }
};

// One run of a result's text, with the audio it was heard in when timings were asked for.
struct TextRun {
    std::string text;
    std::optional<TimeRange> audioTimeRange;
};

struct TranscriptionResult {
    std::vector<TextRun> text;
    bool isFinal = false;

    std::string plainText() const;
};

struct AnalyzerInput {
    AudioBuffer buffer;
};

enum class ContextualStringsTag { general };

struct AnalysisContext {
    std::map<ContextualStringsTag, std::vector<std::string>> contextualStrings;
};

// Where the recogniser's files are: the runtime library, the model of one size, the
// vocabulary and the voice-activity model.
struct RecognizerFiles {
    std::filesystem::path runtime;
    std::filesystem::path model;
    std::string size;
    std::filesystem::path vocabulary;
    std::filesystem::path voiceActivity;

    // The environment variable that chooses the model's size, and the size without it.
    static constexpr const char* sizeVariable = "NUBRA_SPEECH_MODEL";
    static constexpr std::string_view defaultSize = "tiny";

    // The installed files, else those of the build tree; nothing when a file is missing or
    // the environment asks for a size this program does not know.
    static std::optional<RecognizerFiles> find();

    // The files of `size` under a folder holding the library and one holding the data.
    static std::optional<RecognizerFiles> findIn(const std::filesystem::path& libraries,
                                                 const std::filesystem::path& data, std::string_view size);
};

struct Recognizer;

// Loads the recogniser's models; throws RecognizerFailure.
std::shared_ptr<Recognizer> loadRecognizer(const RecognizerFiles& files);

class DictationTranscriber {
public:
    struct Options {
        bool audioTimeRange = false;
    };

    // The locale the model speaks; every English locale maps to it.
    static std::vector<Locale> supportedLocales();
    static std::optional<Locale> supportedLocale(const Locale& equivalentTo);

    // `locale` must be one of supportedLocales().
    DictationTranscriber(Locale locale, Options options);

    // Results in order; ends after the analyzer finishes, fails when the analyzer fails.
    std::shared_ptr<AsyncStream<TranscriptionResult>> results() const { return results_; }

private:
    friend class SpeechAnalyzer;

    Locale locale_;
    Options options_;
    std::shared_ptr<AsyncStream<TranscriptionResult>> results_;
};

class SpeechAnalyzer {
public:
    // The engine's format: mono 16-bit at the model's rate.
    static std::optional<AudioFormat> bestAvailableAudioFormat(const DictationTranscriber& module,
                                                               const AudioFormat& considering);

    // With the loaded models; loads the word aligner too when times are asked for.
    SpeechAnalyzer(DictationTranscriber& module, std::shared_ptr<Recognizer> recognizer);
    ~SpeechAnalyzer();
    SpeechAnalyzer(const SpeechAnalyzer&) = delete;
    SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

    // Vocabulary hints: words and phrases the decoder is steered toward.
    void setContext(const AnalysisContext& context);

    // Consumes inputs until the stream ends; the time of the last sample fed, or nothing
    // when no audio came. Throws RecognizerFailure, or the stream's own failure.
    std::optional<double> analyzeSequence(AsyncStream<AnalyzerInput>& input);

    // Finalises the open segment and ends the results.
    void finalizeAndFinish(double through);

    // Ends the results without finalising.
    void cancelAndFinishNow();

private:
    struct Engine;

    void feed(const std::int16_t* samples, std::size_t count, bool more);
    void closeSegment();
    void reportProvisional();
    TranscriptionResult result(const std::string& text, bool isFinal, std::uint64_t first, std::uint64_t end) const;
    [[noreturn]] void fail(const std::string& what);

    DictationTranscriber& module_;
    std::unique_ptr<Engine> engine_;
};

} // namespace speech
