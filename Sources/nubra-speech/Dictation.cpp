/*
 * Transcribes 16 kHz speech into timed text, segment by segment. feed cuts the samples into
 * frames, scores each for speech and lets the Segmenter open and close segments; an open one
 * yields provisional results through reportProvisional, a closed one its final result through
 * closeSegment. Both transcribe from the held audio and push to the transcriber's result stream.
 * analyzeSequence has to return before finalizeAndFinish, which closes a segment still open and
 * ends the stream. The code before that finds the model files, loads them and matches locales.
 */
#include "Dictation.hpp"

#include "Moonshine.hpp"
#include "Support/OnnxRuntime.hpp"
#include "PocketSphinxAligner.hpp"
#include "Segmenter.hpp"
#include "VoiceActivity.hpp"
#include "Vocabulary.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <future>
#include <utility>

namespace speech {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Empty text fails the test, where std::all_of alone would accept it.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

constexpr double modelRate = 16000;

// A provisional result is made again after this many frames of the open segment (0.5 s)...
constexpr std::uint64_t provisionalFrames = 16;
// ...or, when a transcription of it costs more, after this many times its processor time,
// so the provisional results of a long segment take at most about an eighth of a core.
constexpr double provisionalCostFactor = 8;

double seconds(std::uint64_t frames) {
    return static_cast<double>(frames * Segmenter::frameSamples) / modelRate;
}

// Processor time of the calling thread, in seconds.
double threadSeconds() {
    timespec now{};
    // Without a clock the cost comes out as 0, and provisional results keep their shortest
    // interval.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool isFile(const fs::path& path) {
    std::error_code error;
    // The overload with an error code makes a missing or unreadable path count as no file instead
    // of throwing.
    return fs::is_regular_file(path, error);
}

// Splits at runs of whitespace, so no word is empty: " a  b " gives "a" and "b".
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

using Span = PocketSphinxAligner::Span;

// Words without a time share the time between their neighbours (or `from`..`to` at the
// ends) by their length.
void fillGaps(std::vector<std::optional<Span>>& spans, const std::vector<std::string>& words, double from, double to) {
    std::size_t i = 0;
    while (i < spans.size()) {
        if (spans[i]) {
            ++i;
            continue;
        }
        // i to j is a run of words without times, bounded by the placed neighbours or by from and
        // to.
        std::size_t j = i;
        while (j < spans.size() && !spans[j]) ++j;
        double left = i > 0 ? spans[i - 1]->end : from;
        double right = j < spans.size() ? spans[j]->start : to;
        // Neighbours may overlap; the run then gets zero length at left instead of a negative one.
        right = std::max(left, right);
        double letters = 0;
        for (std::size_t k = i; k < j; ++k) letters += static_cast<double>(words[k].size());
        double at = left;
        for (std::size_t k = i; k < j; ++k) {
            // Words of 2 and 6 bytes between 1.0 s and 2.0 s get 0.25 s and 0.75 s, hence 1.0 to
            // 1.25 and 1.25 to 2.0.
            double share = letters > 0 ? (right - left) * static_cast<double>(words[k].size()) / letters : 0;
            spans[k] = Span{at, std::min(right, at + share)};
            at = spans[k]->end;
        }
        i = j;
    }
}

} // namespace

// ---- Locale -------------------------------------------------------------------------

Locale Locale::make(std::string_view identifier) {
    Locale locale{std::string(identifier), std::nullopt, std::nullopt};
    // Encoding and modifier are cut off first: "en_US.UTF-8" is read as "en_US", while the locale
    // keeps the identifier as given.
    std::string_view rest = identifier.substr(0, identifier.find_first_of(".@"));
    bool first = true;
    while (!rest.empty() || first) {
        std::size_t cut = rest.find_first_of("-_");
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (first) {
            // Without a valid language the region is not looked for either: "C" leaves both codes
            // empty.
            if (part.size() < 2 || part.size() > 8 || !allOf(part, std::isalpha)) return locale;
            locale.languageCode = lower(part);
            first = false;
        } else if ((part.size() == 2 && allOf(part, std::isalpha)) || (part.size() == 3 && allOf(part, std::isdigit))) {
            // Two letters or three digits make a region, as in "es-419". In "zh-Hant-TW" the
            // four-letter script is passed over and TW is found next.
            locale.regionCode = upper(part);
            break;
        } else if (!(part.size() == 4 && allOf(part, std::isalpha))) {
            break; // only a script may come before the region
        }
    }
    return locale;
}

bool Locale::sameLanguageAndRegion(const Locale& other) const {
    // Two missing regions count as equal, so "en" matches "en" but not "en-US". Two locales
    // without a language never match.
    return languageCode && languageCode == other.languageCode && regionCode == other.regionCode;
}

// ---- Results ------------------------------------------------------------------------

std::string TranscriptionResult::plainText() const {
    std::string out;
    for (const TextRun& run : text) out += run.text;
    return out;
}

// ---- Files --------------------------------------------------------------------------

std::optional<RecognizerFiles> RecognizerFiles::findIn(const fs::path& libraries, const fs::path& data,
                                                       std::string_view size) {
    RecognizerFiles files{libraries / "libonnxruntime.so.1", data / "moonshine" / std::string(size), std::string(size),
                          data / "moonshine" / "tokens.txt", data / "silero_vad_v5.onnx"};
    // Recognizer dereferences Moonshine::shape without a test, so an unknown size has to be
    // refused here, along with a set that lacks a file.
    if (!Moonshine::shape(size) || !isFile(files.runtime) || !isFile(files.model / "encoder_model.onnx") ||
        !isFile(files.model / "decoder_model_merged.onnx") || !isFile(files.vocabulary) || !isFile(files.voiceActivity))
        return std::nullopt;
    return files;
}

std::optional<RecognizerFiles> RecognizerFiles::find() {
    const char* chosen = std::getenv(sizeVariable);
    // A variable set to nothing counts as unset.
    std::string_view size = chosen && *chosen ? std::string_view(chosen) : defaultSize;
    // Installed beside the program: PREFIX/bin/nubra-speech, PREFIX/lib/nubra-speech, ...
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two levels up from the program: /usr/bin/nubra-speech gives /usr.
        fs::path prefix = program.parent_path().parent_path();
        if (auto installed = findIn(prefix / NUBRA_SPEECH_LIBDIR, prefix / NUBRA_SPEECH_DATADIR, size))
            return installed;
    }
#ifdef NUBRA_SPEECH_BUILD_LIBDIR
    return findIn(NUBRA_SPEECH_BUILD_LIBDIR, NUBRA_SPEECH_BUILD_DATADIR, size);
#else
    return std::nullopt;
#endif
}

// ---- Models ---------------------------------------------------------------------------

struct Recognizer {
    // Has to stay the first member: moonshine and voice are constructed with it, and members are
    // destroyed in reverse order, so it outlives both.
    onnx::Runtime runtime;
    Vocabulary vocabulary;
    Moonshine moonshine;
    VoiceActivity voice;

    explicit Recognizer(const RecognizerFiles& files)
        : runtime(files.runtime), vocabulary(loadVocabulary(files.vocabulary)),
          moonshine(runtime, files.model, *Moonshine::shape(files.size)), voice(runtime, files.voiceActivity) {}

    static Vocabulary loadVocabulary(const fs::path& file) {
        auto vocabulary = Vocabulary::load(file);
        if (!vocabulary) throw RecognizerFailure("vocabulary not loaded: " + file.string());
        return std::move(*vocabulary);
    }
};

std::shared_ptr<Recognizer> loadRecognizer(const RecognizerFiles& files) {
    // Callers need to handle only RecognizerFailure for a model that does not load; the one thrown
    // by loadVocabulary passes through unchanged.
    try {
        return std::make_shared<Recognizer>(files);
    } catch (const onnx::RuntimeFailure& failure) {
        throw RecognizerFailure(failure.what());
    }
}

// ---- Transcriber --------------------------------------------------------------------

std::vector<Locale> DictationTranscriber::supportedLocales() {
    // Without a complete set of files no locale is offered.
    if (!RecognizerFiles::find()) return {};
    return {Locale::make("en-US")};
}

// Language and region both have to agree: "en_US.UTF-8" finds en-US, a plain "en" finds nothing.
std::optional<Locale> DictationTranscriber::supportedLocale(const Locale& equivalentTo) {
    for (Locale& locale : supportedLocales())
        if (locale.sameLanguageAndRegion(equivalentTo)) return std::move(locale);
    return std::nullopt;
}

DictationTranscriber::DictationTranscriber(Locale locale, Options options)
    : locale_(std::move(locale)), options_(options), results_(std::make_shared<AsyncStream<TranscriptionResult>>()) {}

// ---- Analyzer -----------------------------------------------------------------------

struct SpeechAnalyzer::Engine {
    std::shared_ptr<Recognizer> recognizer;
    // Taken once, by the first final result with words; after that it is no longer valid and
    // aligner holds the outcome. Being from std::async, it makes the destructor wait for a load
    // still under way.
    std::future<std::unique_ptr<PocketSphinxAligner>> alignerLoading;
    std::unique_ptr<PocketSphinxAligner> aligner;
    HintBias bias{{}};
    Segmenter segmenter;
    std::vector<float> frame;       // the samples of the frame being filled
    std::vector<std::int16_t> held; // audio from frame `heldFrom` on
    std::uint64_t heldFrom = 0;
    std::uint64_t fed = 0; // samples given to the analyzer
    bool reported = false; // a provisional result of the open segment went out
    std::string lastProvisional;
    std::uint64_t provisionalAt = 0; // the segment's end when it was last transcribed
    std::uint64_t provisionalEvery = provisionalFrames;

    // Drops held audio before frame `from`.
    void release(std::uint64_t from) {
        // Frames are only ever dropped forwards. The first sample of held has to remain the first
        // of frame heldFrom, because audio() computes its positions from that.
        if (from <= heldFrom) return;
        auto drop = std::min<std::uint64_t>((from - heldFrom) * Segmenter::frameSamples, held.size());
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        heldFrom = from;
    }

    std::span<const std::int16_t> audio(std::uint64_t first, std::uint64_t end, bool toTheEnd) const {
        // first must not lie before heldFrom, or the unsigned difference wraps round. The span
        // points into held and is good only until held grows or release() runs.
        std::size_t from = static_cast<std::size_t>((first - heldFrom) * Segmenter::frameSamples);
        // toTheEnd also takes in the samples after the last whole frame, which no frame number
        // covers.
        std::size_t to = toTheEnd ? held.size() : static_cast<std::size_t>((end - heldFrom) * Segmenter::frameSamples);
        from = std::min(from, held.size());
        to = std::clamp(to, from, held.size());
        return std::span(held).subspan(from, to - from);
    }

    std::string transcribe(std::span<const std::int16_t> samples) const {
        std::vector<float> input(samples.size());
        // Scales to -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
        std::transform(samples.begin(), samples.end(), input.begin(), [](std::int16_t s) { return s / 32768.0f; });
        std::vector<std::int64_t> tokens = recognizer->moonshine.transcribe(input, recognizer->vocabulary, bias);
        std::string text = recognizer->vocabulary.decode(tokens);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return text;
    }
};

std::optional<AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(const DictationTranscriber&, const AudioFormat&) {
    // feed() counts and frames the samples as 16 kHz mono without looking at the buffer's format,
    // so callers have to convert to this one first.
    return AudioFormat::make(AudioFormat::Sample::int16, modelRate, 1, true);
}

SpeechAnalyzer::SpeechAnalyzer(DictationTranscriber& module, std::shared_ptr<Recognizer> recognizer)
    : module_(module), engine_(std::make_unique<Engine>()) {
    // fail() throws, so nothing below runs without a recogniser.
    if (!recognizer) fail("no recogniser");
    engine_->recognizer = std::move(recognizer);
    engine_->frame.reserve(Segmenter::frameSamples);
    // The aligner's model loads while the first segment is heard.
    if (module_.options_.audioTimeRange)
        engine_->alignerLoading = std::async(std::launch::async, [] { return PocketSphinxAligner::make(); });
}

SpeechAnalyzer::~SpeechAnalyzer() = default;

// Never returns. The stream is finished before the throw, so that a reader of the results gets the
// same failure as the caller; a stream already finished keeps its first outcome.
void SpeechAnalyzer::fail(const std::string& what) {
    RecognizerFailure failure(what);
    module_.results_->finish(std::make_exception_ptr(failure));
    throw failure;
}

void SpeechAnalyzer::setContext(const AnalysisContext& context) {
    auto general = context.contextualStrings.find(ContextualStringsTag::general);
    // Without general strings the bias stays as it was; with them it is replaced, not added to.
    if (general == context.contextualStrings.end()) return;
    engine_->bias = HintBias(general->second);
}

TranscriptionResult SpeechAnalyzer::result(const std::string& text, bool isFinal, std::uint64_t first,
                                           std::uint64_t end) const {
    Engine& e = *engine_;
    TranscriptionResult out;
    out.isFinal = isFinal;
    std::vector<std::string> words = splitWords(text);
    std::vector<std::optional<Span>> spans(words.size());
    if (module_.options_.audioTimeRange && !words.empty()) {
        const Segmenter& s = e.segmenter;
        double offset = seconds(first);
        // Everything received so far is held from `heldFrom` on.
        double fedSeconds = static_cast<double>(e.heldFrom * Segmenter::frameSamples + e.held.size()) / modelRate;
        if (isFinal) {
            // Waits here if the model is still loading. If none could be made, aligner stays empty
            // and the words share the time by length.
            if (e.alignerLoading.valid()) e.aligner = e.alignerLoading.get();
            if (e.aligner) {
                // Has to give one entry per word, since the loops below use the same index for
                // both. Its times count from the start of the segment, so offset is added: 0.5 s
                // in a segment that starts at 3.0 s becomes 3.5 s.
                spans = e.aligner->align(e.audio(first, end, true), words);
                for (auto& span : spans)
                    if (span) span = Span{span->start + offset, span->end + offset};
            }
        }
        // What the aligner did not place (and every word of a provisional result) shares
        // the speech heard around it.
        double from = seconds(std::max(s.speechFirst(), first));
        // The speech bounds are clipped to this segment, and the end never comes before the start.
        double to = std::max(from, seconds(std::min(s.speechEnd(), end)));
        fillGaps(spans, words, from, to);
        // fillGaps has set every span by now, so they can be dereferenced. The clamps keep start
        // <= end and both within the audio received.
        for (auto& span : spans) {
            span->start = std::clamp(span->start, 0.0, fedSeconds);
            span->end = std::clamp(span->end, span->start, fedSeconds);
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Spaces are runs of their own without a time, so that plainText() joins into readable
        // text.
        if (i > 0) out.text.push_back({" ", std::nullopt});
        TextRun run{words[i], std::nullopt};
        // A TimeRange takes a duration as its second value, not an end: 1.5 to 2.0 s becomes 1.5
        // and 0.5.
        if (spans[i]) run.audioTimeRange = TimeRange{spans[i]->start, spans[i]->end - spans[i]->start};
        out.text.push_back(std::move(run));
    }
    return out;
}

void SpeechAnalyzer::closeSegment() {
    Engine& e = *engine_;
    const Segmenter& s = e.segmenter;
    // Still open means the audio itself has ended, and the partial frame is taken in too. When
    // feed() calls after a closed event, held may already contain later audio, and the text is
    // made only up to end.
    bool atEnd = s.isOpen();
    std::uint64_t first = s.first();
    std::uint64_t end = s.end();
    std::string text;
    // With too little speech the model is not run and text stays empty.
    if (s.speechFrames() >= Segmenter::minSpeechFrames) {
        try {
            text = e.transcribe(e.audio(first, end, atEnd));
        } catch (const onnx::RuntimeFailure& failure) {
            fail(failure.what());
        }
    }
    // An empty final result still goes out when a provisional one did, so that the reader can
    // withdraw that text.
    if (!text.empty() || e.reported) module_.results_->yield(result(text, true, first, end));
    e.reported = false;
    e.lastProvisional.clear();
    // Comes last: transcription and alignment above both read this audio from held.
    e.release(end);
}

void SpeechAnalyzer::reportProvisional() {
    Engine& e = *engine_;
    const Segmenter& s = e.segmenter;
    e.provisionalAt = s.end();
    double before = threadSeconds();
    std::string text;
    try {
        text = e.transcribe(e.audio(s.first(), s.end(), false));
    } catch (const onnx::RuntimeFailure& failure) {
        fail(failure.what());
    }
    double cost = threadSeconds() - before;
    // Cost times the factor, divided by the length of a frame, gives frames: a transcription that
    // took 1 s of processor time waits for 8 s of new audio.
    e.provisionalEvery =
        std::max(provisionalFrames, static_cast<std::uint64_t>(std::ceil(cost * provisionalCostFactor / seconds(1))));
    // An unchanged text is not sent again, though the interval above has been renewed all the
    // same.
    if (text.empty() || text == e.lastProvisional) return;
    e.lastProvisional = text;
    e.reported = true;
    module_.results_->yield(result(text, false, s.first(), s.end()));
}

void SpeechAnalyzer::feed(const std::int16_t* samples, std::size_t count, bool more) {
    Engine& e = *engine_;
    Segmenter& s = e.segmenter;
    // The whole chunk is held before its frames are scored, so that a segment opened or closed in
    // the middle finds its audio.
    e.held.insert(e.held.end(), samples, samples + count);
    for (std::size_t i = 0; i < count; ++i) {
        e.frame.push_back(samples[i] / 32768.0f);
        // Chunks need not match the frame size: a partial frame stays in e.frame and is filled by
        // the next call.
        if (e.frame.size() < Segmenter::frameSamples) continue;
        float probability = 0;
        try {
            probability = e.recognizer->voice.probability(e.frame);
        } catch (const onnx::RuntimeFailure& failure) {
            fail(failure.what());
        }
        e.frame.clear();
        switch (s.push(probability)) {
        case Segmenter::Event::opened:
            // Drops what lies before the segment and resets the provisional state, so that nothing
            // is compared with the previous segment's text.
            e.release(s.first());
            e.reported = false;
            e.lastProvisional.clear();
            e.provisionalAt = s.first();
            e.provisionalEvery = provisionalFrames;
            break;
        case Segmenter::Event::closed:
            closeSegment();
            break;
        case Segmenter::Event::none:
            if (!s.isOpen()) {
                // Between segments only the latest leadFrames frames stay, for the start of the
                // next one; this bounds the memory that silence takes. With 50 frames seen and a
                // lead of 10, those before 40 go. The test keeps the unsigned subtraction from
                // wrapping.
                std::uint64_t keep = s.frames() > Segmenter::leadFrames ? s.frames() - Segmenter::leadFrames : 0;
                e.release(std::max(keep, s.end()));
            }
            break;
        }
    }
    e.fed += count;
    // While audio waits to be analysed, the open segment is not transcribed again.
    if (s.isOpen() && !more && s.end() - e.provisionalAt >= e.provisionalEvery) reportProvisional();
}

// Blocks until the input ends, then returns the seconds of audio taken in, 48000 samples being
// 3.0, or nothing if there were none. An open segment is left for finalizeAndFinish.
std::optional<double> SpeechAnalyzer::analyzeSequence(AsyncStream<AnalyzerInput>& input) {
    try {
        while (auto next = input.next()) feed(next->buffer.samples.data(), next->buffer.samples.size(), input.ready());
    } catch (const RecognizerFailure&) {
        input.finish(); // a reader waiting for room must not wait for ever
        // When feed() throws this, fail() has already finished the results with it.
        throw;
    } catch (...) {
        input.finish();
        // Other exceptions have not reached the results yet, and a reader there would go on
        // waiting.
        module_.results_->finish(std::current_exception());
        throw;
    }
    if (engine_->fed == 0) return std::nullopt;
    return static_cast<double>(engine_->fed) / modelRate;
}

void SpeechAnalyzer::finalizeAndFinish(double) {
    if (engine_->segmenter.isOpen()) {
        // The samples of the last, partial frame belong to the segment too.
        closeSegment();
        // Only after closeSegment, which asks isOpen() to learn that the audio has ended.
        engine_->segmenter.finish();
    }
    module_.results_->finish();
}

void SpeechAnalyzer::cancelAndFinishNow() {
    // The open segment is not transcribed, and its text is lost; results already queued can still
    // be read.
    module_.results_->finish();
}

} // namespace speech
