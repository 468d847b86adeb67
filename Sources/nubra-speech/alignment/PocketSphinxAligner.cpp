/*
 * Finds when written words were spoken by forcing PocketSphinx through them in order. `make`
 * builds an engine of configuration, decoder and, where espeak-ng can be set up, a speller; the
 * engine lives as long as the aligner. `align` breaks the words into spellings, keeps those that
 * `known` accepts, turns them into a one-path grammar, decodes the audio against it and maps the
 * segments back to the written words. The decoder is shared state: words added to it and spellings
 * marked unsayable last from call to call, while the grammar is replaced in each decoding.
 */
#include "alignment/PocketSphinxAligner.hpp"

#include "alignment/EspeakPhones.hpp"

#include <pocketsphinx.h>
#include <ps_search.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>
#include <filesystem>

namespace speech {

namespace {

struct ConfigRelease {
    // Drops one reference; the decoder holds its own reference to the configuration.
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

struct DecoderRelease {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};

struct SegmentRelease {
    void operator()(ps_seg_t* segment) const { ps_seg_free(segment); }
};

struct GrammarRelease {
    // Grammars are counted too, so this gives up our reference and leaves the search's intact.
    void operator()(fsg_model_t* grammar) const { fsg_model_free(grammar); }
};

struct WordRelease {
    // Strings from `ps_lookup_word` come from the library's own allocator and go back through it.
    void operator()(char* phones) const { ckd_free(phones); }
};

constexpr const char* searchName = "words";

// Fillers and silences carry no word: "<s>", "</s>", "<sil>", "[NOISE]", "++UH++".
bool isFiller(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "was(2)" is the second pronunciation of "was".
std::string_view baseWord(std::string_view word) {
    // The shortest marked form, such as "a(2)", has four characters. A bracket at position 0 is
    // left alone, so the result never becomes empty here.
    if (word.size() > 3 && word.back() == ')') {
        auto open = word.rfind('(');
        if (open != std::string_view::npos && open > 0) return word.substr(0, open);
    }
    return word;
}

} // namespace

// Members are destroyed in reverse order, so the decoder goes before the configuration it was made
// from.
struct PocketSphinxAligner::Engine {
    std::unique_ptr<cmd_ln_t, ConfigRelease> config;
    std::unique_ptr<ps_decoder_t, DecoderRelease> decoder;
    std::optional<EspeakPhones> speller;
    std::unordered_set<std::string> unsayable; // spellings neither the dictionary nor espeak-ng has
    // Frames a second; `make` replaces it with the decoder's own "-frate", and `align` divides
    // frame numbers by it.
    double frameRate = 100;
};

PocketSphinxAligner::PocketSphinxAligner(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Defined here, where `Engine` is complete, because the `unique_ptr` must be able to delete it.
PocketSphinxAligner::~PocketSphinxAligner() = default;

std::unique_ptr<PocketSphinxAligner> PocketSphinxAligner::make() {
    namespace fs = std::filesystem;
    fs::path folder(modelFolder);
    std::string acoustic = (folder / "en-us").string();
    std::string dictionary = (folder / "cmudict-en-us.dict").string();
    std::error_code error;
    // The `error_code` overloads turn a file system error into "not there" instead of an
    // exception.
    if (!fs::is_regular_file(fs::path(acoustic) / "mdef", error) || !fs::is_regular_file(dictionary, error))
        return nullptr;
    // Turns the library's logging off before the configuration is parsed; "-logfn" below does the
    // same for the decoder's log.
    err_set_logfp(nullptr);
    auto engine = std::make_unique<Engine>();
    engine->config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-dict", dictionary.c_str(),
                                     "-logfn", "/dev/null", nullptr));
    if (!engine->config) return nullptr;
    engine->decoder.reset(ps_init(engine->config.get()));
    if (!engine->decoder) return nullptr;
    engine->frameRate = cmd_ln_int32_r(engine->config.get(), "-frate");
    // The rate is a divisor in `align`, so zero must not get through.
    if (engine->frameRate <= 0) return nullptr;
    // The speller is optional: without it the aligner still places words that the dictionary has.
    if (auto speller = EspeakPhones::make()) engine->speller.emplace(std::move(*speller));
    return std::unique_ptr<PocketSphinxAligner>(new PocketSphinxAligner(std::move(engine)));
}

// Letters and digits gather in `part`, and any character other than an apostrophe or a dot ends
// it. "rock-'n'-roll" gives "rock", "n" and "roll"; "U.S." gives "us"; "--" gives nothing.
std::vector<std::string> PocketSphinxAligner::spellings(const std::string& word) {
    std::vector<std::string> out;
    std::string part;
    auto flush = [&] {
        // Apostrophes inside a word stay ("don't"), outer ones go; dots go ("mr." is "mr").
        while (!part.empty() && part.front() == '\'') part.erase(part.begin());
        while (!part.empty() && part.back() == '\'') part.pop_back();
        if (!part.empty()) out.push_back(std::move(part));
        // A moved-from string has an unspecified value, so it is cleared before the next part
        // starts.
        part.clear();
    };
    for (char c : word) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            part += static_cast<char>(std::tolower(u));
        else if (c == '\'')
            part += c;
        else if (c == '.')
            continue;
        else
            flush();
    }
    // The last part has no separator after it to push it out.
    flush();
    return out;
}

// Asks the dictionary first, then the list of earlier failures, and only then espeak-ng. A
// spelling that is added becomes part of the decoder's dictionary, so the next call finds it in
// the first lookup; one that fails is remembered and not tried again.
bool PocketSphinxAligner::known(const std::string& spelling) {
    Engine& e = *engine_;
    if (std::unique_ptr<char, WordRelease> phones{ps_lookup_word(e.decoder.get(), spelling.c_str())}) return true;
    if (e.unsayable.contains(spelling) || !e.speller) return false;
    auto phones = e.speller->phones(spelling);
    // FALSE puts off updating the active search: `align` installs a new grammar after its words
    // are checked, and that search picks them up.
    if (!phones || ps_add_word(e.decoder.get(), spelling.c_str(), phones->c_str(), FALSE) < 0) {
        e.unsayable.insert(spelling);
        return false;
    }
    return true;
}

std::vector<std::optional<PocketSphinxAligner::Span>>
PocketSphinxAligner::align(std::span<const float> audio, const std::vector<std::string>& words) {
    Engine& e = *engine_;
    // One empty entry for each word, so the early returns below still give a result of the right
    // size.
    std::vector<std::optional<Span>> out(words.size());
    // The grammar's words, each with the written word it stands for.
    std::vector<std::string> said;
    // For "cold-hearted" and "man", `said` is "cold", "hearted", "man" and `owner` is 0, 0, 1.
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::string spelling : spellings(words[i])) {
            // A spelling without a pronunciation stays out of the grammar; other parts of the same
            // word can still give it a time.
            if (!known(spelling)) continue;
            said.push_back(std::move(spelling));
            owner.push_back(i);
        }
    }
    if (owner.empty() || audio.empty()) return out;
    // The words in a line of states, one after another; the search adds the optional
    // pauses and noises between them.
    auto states = static_cast<int32>(said.size() + 1);
    std::unique_ptr<fsg_model_t, GrammarRelease> grammar(
        fsg_model_init(searchName, ps_get_logmath(e.decoder.get()), 1.0f, states));
    if (!grammar) return out;
    grammar->start_state = 0;
    // Three words make four states, 0 to 3: the path must take all three to reach the last.
    grammar->final_state = states - 1;
    for (std::size_t i = 0; i < said.size(); ++i) {
        // A repeated word gets the id it already has; its place in the line comes from the states,
        // not the id.
        int32 word = fsg_model_word_add(grammar.get(), said[i].c_str());
        if (word < 0) return out;
        // The transition's log probability is 0, a probability of one, as there is no other word
        // to choose from here.
        fsg_model_trans_add(grammar.get(), static_cast<int32>(i), static_cast<int32>(i + 1), 0, word);
    }
    // The search keeps its own hold on the grammar.
    if (ps_set_fsg(e.decoder.get(), searchName, grammar.get()) < 0 || ps_set_search(e.decoder.get(), searchName) < 0)
        return out;
    if (ps_start_utt(e.decoder.get()) < 0) return out;
    // PocketSphinx reads 16-bit samples.
    std::vector<std::int16_t> pcm(audio.size());
    // Full scale 1.0 becomes 32768, one more than 16 bits hold, so it is clamped to 32767; -1.0
    // fits exactly as -32768.
    std::transform(audio.begin(), audio.end(), pcm.begin(), [](float sample) {
        return static_cast<std::int16_t>(std::lround(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f)));
    });
    // The last two arguments ask for the search to run now and say that this is the whole
    // utterance.
    int processed = ps_process_raw(e.decoder.get(), pcm.data(), pcm.size(), FALSE, TRUE);
    // The utterance is ended before `processed` is looked at: after a failure the decoder must
    // still leave the utterance, or the next call could not start one.
    if (ps_end_utt(e.decoder.get()) < 0 || processed < 0) return out;
    if (!ps_get_hyp(e.decoder.get(), nullptr)) return out;

    double length = static_cast<double>(audio.size()) / 16000;
    // Segments come in grammar order, so counting the ones that are not fillers is enough to tell
    // which word each is; their text is not compared.
    std::size_t next = 0; // the grammar word the next segment should be
    std::unique_ptr<ps_seg_t, SegmentRelease> segment(ps_seg_iter(e.decoder.get()));
    while (segment && next < owner.size()) {
        std::string_view word = baseWord(ps_seg_word(segment.get()));
        if (!isFiller(word)) {
            int first = 0;
            int last = 0;
            ps_seg_frames(segment.get(), &first, &last);
            double start = std::clamp(first / e.frameRate, 0.0, length);
            // `last` is inclusive, hence the added one: frames 10 to 19 at 100 a second are 0.10
            // to 0.20 s. The lower bound `start` keeps a span from running backwards, and `length`
            // keeps it inside the audio.
            double end = std::clamp((last + 1) / e.frameRate, start, length);
            std::optional<Span>& span = out[owner[next]];
            // A later part of the same written word only moves the end: "cold-hearted" runs from
            // the start of "cold" to the end of "hearted".
            if (span)
                span->end = end;
            else
                span = Span{start, end};
            ++next;
        }
        // ps_seg_next frees the iterator at the end.
        segment.reset(ps_seg_next(segment.release()));
    }
    return out;
}

} // namespace speech
