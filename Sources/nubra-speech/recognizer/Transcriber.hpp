#pragma once

// The dictation recogniser as the stream code sees it: a transcriber for one locale whose
// results arrive through a queue, and an analyzer that takes buffers of samples and hands
// them to the engine (Engine.hpp), which yields provisional and final results.

#include "Support/AudioFormat.hpp"
#include "Support/HandOffQueue.hpp"
#include "audio/AudioConverter.hpp"
#include "recognizer/Engine.hpp"
#include "recognizer/Locale.hpp"
#include "recognizer/Models.hpp"
#include "recognizer/Results.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speech {

struct AnalyzerInput {
    AudioBuffer buffer;
};

enum class ContextualStringsTag { general };

struct AnalysisContext {
    std::map<ContextualStringsTag, std::vector<std::string>> contextualStrings;
};

using ResultQueue = support::HandOffQueue<TranscriptionResult>;
using InputQueue = support::HandOffQueue<AnalyzerInput>;

class DictationTranscriber {
public:
    struct Options {
        bool audioTimeRange = false;
    };

    // The locales of the installed models, in order.
    [[nodiscard]] static std::vector<Locale> supportedLocales();
    // The supported locale with the same language and region.
    [[nodiscard]] static std::optional<Locale> supportedLocale(const Locale& equivalentTo);

    // `locale` must be one of supportedLocales().
    DictationTranscriber(Locale locale, Options options);

    // Results in order; ends after the analyzer finishes, fails when the analyzer fails.
    [[nodiscard]] const std::shared_ptr<ResultQueue>& results() const { return results_; }
    [[nodiscard]] const Locale& locale() const { return locale_; }
    [[nodiscard]] const Options& options() const { return options_; }

private:
    Locale locale_;
    Options options_;
    std::shared_ptr<ResultQueue> results_;
};

class SpeechAnalyzer {
public:
    // The engine's format: mono floats at the models' rate.
    [[nodiscard]] static std::optional<AudioFormat> bestAvailableAudioFormat(const DictationTranscriber& module,
                                                                             const AudioFormat& considering);

    // Over the loaded models. Throws SpeechFailure(recognitionFailed) without them; the
    // transcriber's results then fail too.
    SpeechAnalyzer(DictationTranscriber& module, std::shared_ptr<Models> models);

    // Vocabulary hints: words and phrases the decoder is steered toward.
    void setContext(const AnalysisContext& context);

    // Consumes inputs until the queue ends; the time of the last sample fed, or nothing
    // when no audio came. Throws SpeechFailure, or the queue's own failure.
    [[nodiscard]] std::optional<double> analyzeSequence(InputQueue& input);

    // Finalises the open segment and ends the results.
    void finalizeAndFinish(double through);

    // Ends the results without finalising.
    void cancelAndFinishNow();

private:
    [[noreturn]] void fail(std::exception_ptr failure);

    DictationTranscriber& module_;
    std::shared_ptr<Models> models_;
    std::vector<std::string> hints_;
    std::unique_ptr<Engine> engine_; // opened with the first input, once the context is set
    std::uint64_t fed_ = 0;          // samples given to the engine
};

} // namespace speech
