/*
 * Carries sample buffers from an input queue to a recognition engine and passes the engine's
 * results into a queue that the transcriber owns and its reader shares. Hints must be set before
 * the first input, because that input opens the engine with them. Analysis runs until the input
 * ends; then one of the two finishing calls ends the results. A failure caught on the way ends the
 * results with the exception and is also thrown to the caller. The analyzer holds the transcriber
 * by reference, so the transcriber must outlive it.
 */
#include "recognizer/Transcriber.hpp"

#include "SpeechError.hpp"
#include "recognizer/SegmentDecoder.hpp"

namespace speech {

std::vector<Locale> DictationTranscriber::supportedLocales() {
    return installedLocales();
}

std::optional<Locale> DictationTranscriber::supportedLocale(const Locale& equivalentTo) {
    // The loop keeps the returned vector alive until it ends, so the matching element can be moved
    // out.
    for (Locale& locale : supportedLocales())
        if (locale.sameLanguageAndRegion(equivalentTo)) return std::move(locale);
    return std::nullopt;
}

DictationTranscriber::DictationTranscriber(Locale locale, Options options)
    : locale_(std::move(locale)), options_(options), results_(std::make_shared<ResultQueue>()) {}

std::optional<AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(const DictationTranscriber&, const AudioFormat&) {
    return AudioFormat::make(AudioFormat::Sample::float32, SegmentDecoder::sampleRate, 1);
}

SpeechAnalyzer::SpeechAnalyzer(DictationTranscriber& module, std::shared_ptr<Models> models)
    : module_(module), models_(std::move(models)) {
    if (!models_) fail(std::make_exception_ptr(recognitionFailure("no recogniser")));
    // The locale's model loads now (if it did not with the others), so a model that does
    // not load fails before any audio is read.
    try {
        if (!models_->decoderFor(module_.locale())) throw recognitionFailure("no model speaks the locale");
    } catch (...) {
        fail(std::current_exception());
    }
}

void SpeechAnalyzer::fail(std::exception_ptr failure) {
    module_.results()->finish(failure);
    std::rethrow_exception(failure);
}

void SpeechAnalyzer::setContext(const AnalysisContext& context) {
    auto general = context.contextualStrings.find(ContextualStringsTag::general);
    // Without the general tag the earlier hints stay.
    if (general != context.contextualStrings.end()) hints_ = general->second;
}

std::optional<double> SpeechAnalyzer::analyzeSequence(InputQueue& input) {
    try {
        while (auto next = input.next()) {
            if (!engine_) {
                engine_ = Engine::open(models_, {module_.locale(), hints_, module_.options().audioTimeRange},
                                       [results = module_.results()](TranscriptionResult result) {
                                           // A results queue ends only with the analyzer.
                                           static_cast<void>(results->push(std::move(result)));
                                       });
            }
            engine_->feed(next->buffer.samples, input.ready());
            fed_ += next->buffer.samples.size();
        }
    } catch (...) {
        input.finish(); // a reader waiting for room must not wait for ever
        fail(std::current_exception());
    }
    // The count is not reset between calls, so the time runs from the first sample of the first
    // call.
    if (fed_ == 0) return std::nullopt;
    return static_cast<double>(fed_) / SegmentDecoder::sampleRate;
}

void SpeechAnalyzer::finalizeAndFinish(double) {
    // Without any input no engine was opened, and the results just end.
    if (engine_) {
        try {
            engine_->finish();
        } catch (...) {
            fail(std::current_exception());
        }
    }
    module_.results()->finish();
}

void SpeechAnalyzer::cancelAndFinishNow() {
    module_.results()->finish();
}

} // namespace speech
