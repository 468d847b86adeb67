#pragma once

// The dictation recogniser over PocketSphinx: supported locales from the installed
// models, a transcriber whose results arrive as a stream, and an analyzer that takes
// PCM buffers, finds utterances with the engine's voice-activity detection and yields
// provisional and final results with word timings.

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

struct cmd_ln_s;
struct ps_decoder_s;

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

class DictationTranscriber {
public:
    struct Options {
        bool audioTimeRange = false;
    };

    // Where the models are installed, one folder per locale.
    static constexpr std::string_view modelRoot = "/usr/share/pocketsphinx/model";

    // Locales whose models are complete under `root`, in folder-name order.
    static std::vector<Locale> installedLocales(const std::filesystem::path& root);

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

    // Loads the model; throws RecognizerFailure.
    explicit SpeechAnalyzer(DictationTranscriber& module);
    ~SpeechAnalyzer();
    SpeechAnalyzer(const SpeechAnalyzer&) = delete;
    SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

    // Vocabulary hints: words the dictionary lacks are added with a pronunciation from
    // their spelling; a hint that cannot be added is skipped.
    void setContext(const AnalysisContext& context);

    // Consumes inputs until the stream ends; the time of the last sample fed, or nothing
    // when no audio came. Throws RecognizerFailure, or the stream's own failure.
    std::optional<double> analyzeSequence(AsyncStream<AnalyzerInput>& input);

    // Finalises the open utterance and ends the results.
    void finalizeAndFinish(double through);

    // Ends the results without finalising.
    void cancelAndFinishNow();

private:
    friend struct SpeechAnalyzerProbe;
    struct Engine;

    // The dictionary's phones for a word, or nothing when it lacks the word.
    std::optional<std::string> pronunciation(const std::string& word) const;

    void feed(const std::int16_t* samples, std::size_t count);
    void endUtterance(bool report);
    void reportProvisional();
    TranscriptionResult result(bool isFinal) const;
    void fail(const std::string& what);

    DictationTranscriber& module_;
    std::unique_ptr<Engine> engine_;
};

} // namespace speech
