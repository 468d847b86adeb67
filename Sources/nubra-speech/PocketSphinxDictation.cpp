#include "PocketSphinxDictation.hpp"

#include "EspeakPhones.hpp"

#include <pocketsphinx.h>
#include <ps_search.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace speech {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool allOf(std::string_view text, int (*test)(int))
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

struct ModelFiles {
    fs::path acoustic;
    fs::path languageModel;
    fs::path dictionary;
};

// A locale folder holds the acoustic model in a folder of the same name, the language
// model "<name>.lm.bin" and the dictionary "cmudict-<name>.dict".
ModelFiles modelFiles(const fs::path& root, const std::string& name)
{
    fs::path folder = root / name;
    return {folder / name, folder / (name + ".lm.bin"), folder / ("cmudict-" + name + ".dict")};
}

bool complete(const ModelFiles& files)
{
    std::error_code error;
    return fs::is_regular_file(files.acoustic / "mdef", error) && fs::is_regular_file(files.languageModel, error) &&
           fs::is_regular_file(files.dictionary, error);
}

// Fillers and silences carry no word: "<s>", "</s>", "<sil>", "[NOISE]", "++UH++".
bool isFiller(std::string_view word)
{
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "was(2)" is the second pronunciation of "was".
std::string_view baseWord(std::string_view word)
{
    if (word.size() > 3 && word.back() == ')') {
        auto open = word.rfind('(');
        if (open != std::string_view::npos && open > 0)
            return word.substr(0, open);
    }
    return word;
}

// Hint words as the dictionary spells them: lower case, outer punctuation removed.
std::vector<std::string> hintWords(const std::vector<std::string>& hints)
{
    std::vector<std::string> words;
    auto keep = [](unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; };
    for (const std::string& hint : hints) {
        std::size_t at = 0;
        while (at < hint.size()) {
            while (at < hint.size() && std::isspace(static_cast<unsigned char>(hint[at])))
                ++at;
            std::size_t end = at;
            while (end < hint.size() && !std::isspace(static_cast<unsigned char>(hint[end])))
                ++end;
            std::string_view token(hint.data() + at, end - at);
            while (!token.empty() && !keep(static_cast<unsigned char>(token.front())))
                token.remove_prefix(1);
            while (!token.empty() && !keep(static_cast<unsigned char>(token.back())))
                token.remove_suffix(1);
            if (!token.empty())
                words.push_back(lower(token));
            at = end;
        }
    }
    return words;
}

struct ConfigRelease {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

struct DecoderRelease {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};

struct SegmentRelease {
    void operator()(ps_seg_t* segment) const { ps_seg_free(segment); }
};

constexpr double modelRate = 16000;

// A hint word enters the language model this many times as likely as a word drawn
// uniformly from the vocabulary, about as likely as a common word: with less it never
// wins against a known word, and on speech without it the results do not change.
constexpr float hintWeight = 100;

// The name under which the engine keeps the search over the language model given at
// set-up (asking the engine for the current search's name leaks an iterator).
constexpr const char* defaultSearch = "_default";

// The voice-activity detection is consulted every 128 ms of audio, so it closes an
// utterance soon after the speech ends.
constexpr std::size_t pieceSamples = 2048;

// Speech without a pause is cut into utterances of at most about 30 s (whole pieces): the
// engine's search and every provisional result grow with the utterance, so noise or
// babble that never pauses would otherwise cost ever more memory and time.
constexpr std::uint64_t maxUtteranceSamples = (30 * static_cast<std::uint64_t>(modelRate) / pieceSamples) * pieceSamples;

} // namespace

// ---- Locale -------------------------------------------------------------------------

Locale Locale::make(std::string_view identifier)
{
    Locale locale{std::string(identifier), std::nullopt, std::nullopt};
    std::string_view rest = identifier.substr(0, identifier.find_first_of(".@"));
    bool first = true;
    while (!rest.empty() || first) {
        std::size_t cut = rest.find_first_of("-_");
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (first) {
            if (part.size() < 2 || part.size() > 8 || !allOf(part, std::isalpha))
                return locale;
            locale.languageCode = lower(part);
            first = false;
        } else if ((part.size() == 2 && allOf(part, std::isalpha)) || (part.size() == 3 && allOf(part, std::isdigit))) {
            locale.regionCode = upper(part);
            break;
        } else if (!(part.size() == 4 && allOf(part, std::isalpha))) {
            break; // only a script may come before the region
        }
    }
    return locale;
}

bool Locale::sameLanguageAndRegion(const Locale& other) const
{
    return languageCode && languageCode == other.languageCode && regionCode == other.regionCode;
}

// ---- Results ------------------------------------------------------------------------

std::string TranscriptionResult::plainText() const
{
    std::string out;
    for (const TextRun& run : text)
        out += run.text;
    return out;
}

// ---- Transcriber --------------------------------------------------------------------

std::vector<Locale> DictationTranscriber::installedLocales(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (complete(modelFiles(root, name)))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Locale> locales;
    for (const std::string& name : names)
        locales.push_back(Locale::make(name));
    return locales;
}

std::vector<Locale> DictationTranscriber::supportedLocales()
{
    return installedLocales(fs::path(modelRoot));
}

std::optional<Locale> DictationTranscriber::supportedLocale(const Locale& equivalentTo)
{
    for (Locale& locale : supportedLocales())
        if (locale.sameLanguageAndRegion(equivalentTo))
            return std::move(locale);
    return std::nullopt;
}

DictationTranscriber::DictationTranscriber(Locale locale, Options options)
    : locale_(std::move(locale)), options_(options), results_(std::make_shared<AsyncStream<TranscriptionResult>>())
{
}

// ---- Analyzer -----------------------------------------------------------------------

struct SpeechAnalyzer::Engine {
    std::unique_ptr<cmd_ln_t, ConfigRelease> config;
    std::unique_ptr<ps_decoder_t, DecoderRelease> decoder;
    double frameRate = 100;
    std::uint64_t fed = 0;     // samples given to the engine
    std::uint64_t utteranceStart = 0; // `fed` when the open utterance started
    bool inUtterance = false;  // the engine has an utterance open
    bool speechSeen = false;   // voice activity was detected in it
    bool reported = false;     // a provisional result of it went out
    std::string lastHypothesis;
};

std::optional<AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(const DictationTranscriber&, const AudioFormat&)
{
    return AudioFormat::make(AudioFormat::Sample::int16, modelRate, 1, true);
}

SpeechAnalyzer::SpeechAnalyzer(DictationTranscriber& module) : module_(module), engine_(std::make_unique<Engine>())
{
    err_set_logfp(nullptr);
    ModelFiles files = modelFiles(fs::path(DictationTranscriber::modelRoot), module.locale_.identifier);
    std::string acoustic = files.acoustic.string();
    std::string languageModel = files.languageModel.string();
    std::string dictionary = files.dictionary.string();
    engine_->config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", languageModel.c_str(),
                                      "-dict", dictionary.c_str(), "-logfn", "/dev/null", nullptr));
    if (!engine_->config)
        fail("recogniser settings refused");
    engine_->decoder.reset(ps_init(engine_->config.get()));
    if (!engine_->decoder)
        fail("recogniser model not loaded");
    engine_->frameRate = cmd_ln_int32_r(engine_->config.get(), "-frate");
    if (engine_->frameRate <= 0)
        fail("recogniser frame rate");
}

SpeechAnalyzer::~SpeechAnalyzer() = default;

void SpeechAnalyzer::fail(const std::string& what)
{
    RecognizerFailure failure(what);
    module_.results_->finish(std::make_exception_ptr(failure));
    throw failure;
}

void SpeechAnalyzer::setContext(const AnalysisContext& context)
{
    auto general = context.contextualStrings.find(ContextualStringsTag::general);
    if (general == context.contextualStrings.end())
        return;

    std::vector<std::string> missing;
    std::unordered_set<std::string> seen; // a long list must not cost its square
    for (std::string& word : hintWords(general->second)) {
        if (!seen.insert(word).second || pronunciation(word))
            continue;
        missing.push_back(std::move(word));
    }
    if (missing.empty())
        return;
    auto speller = EspeakPhones::make();
    if (!speller)
        return;
    std::vector<std::pair<std::string, std::string>> additions;
    for (const std::string& word : missing)
        if (auto phones = speller->phones(word))
            additions.emplace_back(word, *phones);
    // The language model takes the word first, with its weight; adding it to the
    // dictionary then keeps that entry. The search is rebuilt once, with the last word.
    ngram_model_t* languageModel = ps_get_lm(engine_->decoder.get(), defaultSearch);
    for (std::size_t i = 0; i < additions.size(); ++i) {
        const char* word = additions[i].first.c_str();
        if (languageModel)
            ngram_model_add_word(languageModel, word, hintWeight);
        ps_add_word(engine_->decoder.get(), word, additions[i].second.c_str(), i + 1 == additions.size() ? TRUE : FALSE);
    }
}

std::optional<std::string> SpeechAnalyzer::pronunciation(const std::string& word) const
{
    char* phones = ps_lookup_word(engine_->decoder.get(), word.c_str());
    if (!phones)
        return std::nullopt;
    std::string out(phones);
    ckd_free(phones);
    return out;
}

TranscriptionResult SpeechAnalyzer::result(bool isFinal) const
{
    TranscriptionResult out;
    out.isFinal = isFinal;
    double fedSeconds = static_cast<double>(engine_->fed) / modelRate;
    std::unique_ptr<ps_seg_t, SegmentRelease> segment(ps_seg_iter(engine_->decoder.get()));
    while (segment) {
        std::string_view word = ps_seg_word(segment.get());
        if (!isFiller(word)) {
            if (!out.text.empty())
                out.text.push_back({" ", std::nullopt});
            TextRun run{std::string(baseWord(word)), std::nullopt};
            if (module_.options_.audioTimeRange) {
                int first = 0;
                int last = 0;
                ps_seg_frames(segment.get(), &first, &last);
                double start = std::clamp(first / engine_->frameRate, 0.0, fedSeconds);
                double end = std::clamp((last + 1) / engine_->frameRate, start, fedSeconds);
                run.audioTimeRange = TimeRange{start, end - start};
            }
            out.text.push_back(std::move(run));
        }
        // ps_seg_next frees the iterator at the end.
        segment.reset(ps_seg_next(segment.release()));
    }
    return out;
}

void SpeechAnalyzer::endUtterance(bool report)
{
    engine_->inUtterance = false;
    if (ps_end_utt(engine_->decoder.get()) < 0)
        fail("utterance not closed");
    if (!report)
        return;
    TranscriptionResult final = result(true);
    if (!final.text.empty() || engine_->reported)
        module_.results_->yield(std::move(final));
}

void SpeechAnalyzer::feed(const std::int16_t* samples, std::size_t count)
{
    Engine& e = *engine_;
    std::size_t at = 0;
    while (at < count) {
        // Pieces end on the stream's piece grid, whatever the size of the buffers.
        std::size_t piece = std::min(pieceSamples - e.fed % pieceSamples, count - at);
        if (!e.inUtterance) {
            if (ps_start_utt(e.decoder.get()) < 0)
                fail("utterance not started");
            e.inUtterance = true;
            e.utteranceStart = e.fed;
            e.speechSeen = false;
            e.reported = false;
            e.lastHypothesis.clear();
        }
        if (ps_process_raw(e.decoder.get(), samples + at, piece, FALSE, FALSE) < 0)
            fail("audio refused");
        at += piece;
        e.fed += piece;
        bool inSpeech = ps_get_in_speech(e.decoder.get()) != 0;

        // Utterances open and close only at the end of a whole piece, so they fall at the
        // same places in the audio however it was cut on the way in.
        if (e.fed % pieceSamples == 0) {
            if (inSpeech)
                e.speechSeen = true;
            if ((!inSpeech && e.speechSeen) || e.fed - e.utteranceStart >= maxUtteranceSamples) {
                endUtterance(e.speechSeen);
                continue;
            }
        }
        // Between those points the hypothesis is still reported as it grows.
        if (e.speechSeen || inSpeech)
            reportProvisional();
    }
}

void SpeechAnalyzer::reportProvisional()
{
    Engine& e = *engine_;
    const char* hypothesis = ps_get_hyp(e.decoder.get(), nullptr);
    if (!hypothesis || !*hypothesis || e.lastHypothesis == hypothesis)
        return;
    e.lastHypothesis = hypothesis;
    TranscriptionResult provisional = result(false);
    if (provisional.text.empty())
        return;
    e.reported = true;
    module_.results_->yield(std::move(provisional));
}

std::optional<double> SpeechAnalyzer::analyzeSequence(AsyncStream<AnalyzerInput>& input)
{
    try {
        while (auto next = input.next())
            feed(next->buffer.samples.data(), next->buffer.samples.size());
    } catch (const RecognizerFailure&) {
        input.finish(); // a reader waiting for room must not wait for ever
        throw;
    } catch (...) {
        input.finish();
        module_.results_->finish(std::current_exception());
        throw;
    }
    if (engine_->fed == 0)
        return std::nullopt;
    return static_cast<double>(engine_->fed) / modelRate;
}

void SpeechAnalyzer::finalizeAndFinish(double)
{
    if (engine_->inUtterance)
        endUtterance(engine_->speechSeen);
    module_.results_->finish();
}

void SpeechAnalyzer::cancelAndFinishNow()
{
    if (engine_->inUtterance) {
        engine_->inUtterance = false;
        ps_end_utt(engine_->decoder.get());
    }
    module_.results_->finish();
}

} // namespace speech
