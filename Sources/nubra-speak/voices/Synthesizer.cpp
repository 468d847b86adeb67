/*
 * Turns queued utterances into PCM buffers on one worker thread, with a neural engine, espeak-ng
 * and Flite behind a single voice list. writeUtterance queues a job; run takes the jobs in order
 * and calls speak, which settles the voice, cuts the text into pieces and hands them to
 * speakPiece. The mutex guards only the queue and the stop flag: the voice list is filled before
 * the thread starts and not changed afterwards, so it is read without a lock. The neural path
 * needs espeak-ng for its phonemes.
 */
#include "voices/Synthesizer.hpp"

#include "text/Clauses.hpp"

#include "Support/OnnxRuntimeLibrary.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

namespace speak {

namespace {

// Folds case and turns "_" into "-", so that "en_US" and "en-us" compare equal. The unsigned char
// parameter matters: std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
    return result;
}

// Splits at "-" only, so the tag goes through lower() first: "en-us" gives "en", and a tag without
// a hyphen comes back whole. The result is a view into the argument and must not outlive it.
std::string_view primaryLanguage(std::string_view tag) {
    return tag.substr(0, tag.find('-'));
}

bool plain(const SynthesisVoice& voice) {
    return (voice.traits & Synthesizer::noveltyTrait) == 0;
}

// The phonemes a neural voice reads for the mark that ends a clause, as the
// voices were trained: the mark itself, and a space after a pause inside a
// sentence.
std::u32string_view markPhonemes(char mark) {
    switch (mark) {
    case '.':
        return U".";
    case '?':
        return U"?";
    case '!':
        return U"!";
    case ',':
        return U", ";
    case ';':
        return U"; ";
    case ':':
        return U": ";
    default:
        return U"";
    }
}

// The most text a piece for espeak-ng or Flite spans, in bytes.
constexpr std::size_t longestPiece = 400;

bool endsSentence(char mark) {
    return mark == '.' || mark == '?' || mark == '!';
}

} // namespace

std::optional<NeuralVoices> NeuralVoices::installed() {
#ifdef NUBRA_SPEAK_BUILD_ONNX_LIBDIR
    auto library = support::onnx::findRuntimeLibrary(std::filesystem::path(NUBRA_SPEAK_BUILD_ONNX_LIBDIR));
#else
    auto library = support::onnx::findRuntimeLibrary();
#endif
    if (!library) {
        return std::nullopt;
    }
    return NeuralVoices{support::ModelStore::fromEnvironment(), std::move(*library)};
}

Synthesizer::Synthesizer(std::optional<NeuralVoices> neural)
    : espeak_(EspeakEngine::make()), flite_(FliteEngine::make()) {
    // Neural voices read espeak-ng's phonemes: without it they cannot speak.
    if (neural && espeak_) {
        piper_ =
            PiperEngine::make(neural->store, neural->runtimeLibrary,
                              std::vector<std::string_view>(std::begin(preferredVoices), std::end(preferredVoices)));
    }
    // The order of these three blocks is the order of voices_, and voiceWithLanguage takes the
    // first match, so neural voices come before the others there.
    if (piper_) {
        for (const auto& entry : piper_->voices()) {
            if (!espeak_->hasVoice(entry.config.espeakVoice)) {
                continue; // its phonemes cannot be made
            }
            voices_.push_back({SynthesisVoice::Engine::piper, entry.identifier, entry.language,
                               neuralQuality + PiperConfig::rankOf(entry.quality), 0u});
        }
    }
    if (espeak_) {
        for (const auto& entry : espeak_->voices()) {
            voices_.push_back({SynthesisVoice::Engine::espeak, entry.identifier, entry.language, 1,
                               entry.novelty ? noveltyTrait : 0u});
        }
    }
    if (flite_) {
        for (const auto& entry : flite_->voices()) {
            voices_.push_back({SynthesisVoice::Engine::flite, entry.identifier, entry.language, entry.quality, 0u});
        }
    }
    // Started last, because run() may use the engines and voices_ at once.
    thread_ = std::thread([this] { run(); });
}

Synthesizer::~Synthesizer() {
    {
        // Set under the mutex, so that the worker cannot miss the flag between testing its
        // condition and going to sleep. A job already running is not interrupted: the join waits
        // until its text is done or its callback wants no more.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// Goes by list order, not by quality. An exact tag anywhere in the list beats a mere language
// match: "en-GB" takes a later en-gb voice before an earlier en_US one.
std::optional<SynthesisVoice> Synthesizer::voiceWithLanguage(std::string_view tag) const {
    const std::string wanted = lower(tag);
    for (const auto& voice : voices_) {
        if (plain(voice) && lower(voice.language) == wanted) {
            return voice;
        }
    }
    for (const auto& voice : voices_) {
        // The views point into temporary strings, which live until the end of this condition;
        // keeping one in a variable would leave it dangling.
        if (plain(voice) && primaryLanguage(lower(voice.language)) == primaryLanguage(wanted)) {
            return voice;
        }
    }
    return std::nullopt;
}

double Synthesizer::speedFactor(float rate) {
    // NaN is tested first because std::clamp would let it through. A rate of 0.75 gives 4^0.25,
    // about 1.41; NaN gives 1.
    const double clamped = std::isnan(rate) ? normalRate : std::clamp(static_cast<double>(rate), 0.0, 1.0);
    return std::pow(4.0, clamped - normalRate);
}

void Synthesizer::writeUtterance(Utterance utterance, std::function<bool(PcmBuffer)> callback) {
    {
        std::lock_guard lock(mutex_);
        // The job owns its utterance and callback, since the caller may be gone by the time it
        // runs.
        jobs_.push_back(
            [this, utterance = std::move(utterance), callback = std::move(callback)] { speak(utterance, callback); });
    }
    wake_.notify_one();
}

// Runs on the synthesis thread, so loading a model holds up the queue and not the caller. No voice
// passes through as no voice, which speakPiece leaves to espeak-ng's default.
std::optional<SynthesisVoice> Synthesizer::usable(const std::optional<SynthesisVoice>& voice) {
    if (!voice || voice->engine != SynthesisVoice::Engine::piper) {
        return voice;
    }
    if (piper_) {
        if (const PiperEngine::VoiceEntry* entry = piper_->find(voice->identifier); entry && piper_->load(*entry)) {
            return voice;
        }
    }
    return classicFor(voice->language);
}

std::optional<SynthesisVoice> Synthesizer::classicFor(std::string_view language) const {
    const std::string wanted(primaryLanguage(lower(language)));
    const SynthesisVoice* chosen = nullptr;
    for (const auto& other : voices_) {
        // The strict comparison keeps the earlier voice when qualities tie. An empty language is a
        // prefix of every tag and so admits all plain voices of the two engines.
        if (other.engine != SynthesisVoice::Engine::piper && plain(other) &&
            lower(other.language).starts_with(wanted) && (chosen == nullptr || other.quality > chosen->quality)) {
            chosen = &other;
        }
    }
    return chosen != nullptr ? std::optional(*chosen) : std::nullopt;
}

bool Synthesizer::speakPiece(const SynthesisVoice* voice, std::span<const Clause> piece, double speed,
                             const Sink& sink) {
    // The neural engine takes phonemes, made clause by clause with the espeak-ng voice that its
    // configuration names.
    if (voice != nullptr && voice->engine == SynthesisVoice::Engine::piper && piper_ && espeak_) {
        const PiperEngine::VoiceEntry* entry = piper_->find(voice->identifier);
        if (entry == nullptr) {
            return false;
        }
        std::u32string phonemes;
        for (const Clause& clause : piece) {
            const std::u32string words = espeak_->phonemes(std::string(clause.text), entry->config.espeakVoice);
            if (!words.empty()) {
                phonemes += words;
                phonemes += markPhonemes(clause.mark);
            }
        }
        // A clause without phonemes has nothing to say and counts as spoken; false would make
        // speak() change the voice for the rest of the text.
        return phonemes.empty() || piper_->speak(phonemes, speed, sink);
    }
    // The other engines read the text itself, marks and all.
    const char* first = piece.front().text.data();
    // Spans from the start of the first clause to the end of the last, with whatever lies between
    // them. This holds only while all clauses are views into the same string, and the piece must
    // not be empty.
    const std::string text(first, piece.back().text.data() + piece.back().text.size());
    if (voice != nullptr && voice->engine == SynthesisVoice::Engine::flite && flite_) {
        flite_->speak(text, voice->identifier, speed, sink);
    } else if (espeak_) {
        espeak_->speak(text, voice ? voice->identifier : std::string(), speed, sink);
    }
    return true;
}

void Synthesizer::speak(const Utterance& utterance, const Sink& callback) {
    const double speed = speedFactor(utterance.rate.value_or(normalRate));
    // The closing buffer needs a format even when no audio was made; the sink replaces this one
    // with that of the latest buffer.
    AudioFormat format = espeak_ ? espeak_->format() : encoderFormat;
    bool wanted = true;
    const Sink sink = [&](PcmBuffer buffer) {
        format = buffer.format();
        // Remembered here because speakPiece returns true for espeak-ng and Flite even when the
        // callback declined; the loop below stops on this flag.
        wanted = callback(std::move(buffer));
        return wanted;
    };
    std::optional<SynthesisVoice> voice = usable(utterance.voice);
    Clauses clauses(utterance.text);
    std::optional<Clause> next = clauses.next();
    std::vector<Clause> piece;
    while (wanted && next) {
        // A neural voice speaks clause by clause, so that the first audio
        // comes after one clause's work. The other engines, which stream
        // within what they are given, get whole sentences up to the bound.
        const bool neural = voice && voice->engine == SynthesisVoice::Engine::piper;
        piece.assign(1, *next);
        // One clause is read ahead, so that its end can be measured before it joins the piece.
        next = clauses.next();
        // The length runs from the start of the piece to the end of the next clause: one ending at
        // byte 390 joins, one ending at 420 starts a new piece. A first clause longer than the
        // bound is still spoken whole.
        while (!neural && next && !endsSentence(piece.back().mark) &&
               static_cast<std::size_t>(next->text.data() + next->text.size() - piece.front().text.data()) <=
                   longestPiece) {
            piece.push_back(*next);
            next = clauses.next();
        }
        // Only the neural branch returns false, so voice holds a value inside this block. The same
        // piece is then spoken again by the replacement, or by espeak-ng's default voice when the
        // language has none.
        if (!speakPiece(voice ? &*voice : nullptr, piece, speed, sink)) {
            // The neural voice failed on this clause: the rest goes to another engine.
            voice = classicFor(voice->language);
            [[maybe_unused]] const bool spoken = speakPiece(voice ? &*voice : nullptr, piece, speed, sink);
        }
    }
    [[maybe_unused]] const bool ended = callback(PcmBuffer(format)); // the end, wanted or not
}

void Synthesizer::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return; // what is still queued has no reader any more
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called without the lock, so that writeUtterance can queue more while this utterance is
        // being spoken.
        job();
    }
}

} // namespace speak
