#pragma once

#include "audio/PcmBuffer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace speak {

// The espeak-ng synthesiser. espeak-ng keeps one global state, started with
// the first engine and kept until the process exits, so a process
// holds at most one engine, and only one thread may use it at a time.
class EspeakEngine {
public:
    struct VoiceEntry {
        std::string identifier; // as espeak_SetVoiceByName takes it
        std::string language;   // lower case, e.g. "en-gb"
        bool novelty = false;   // a variant that imitates an effect
    };

    // Nothing when espeak-ng cannot start (or another engine is alive).
    [[nodiscard]] static std::unique_ptr<EspeakEngine> make();
    ~EspeakEngine();
    EspeakEngine(const EspeakEngine&) = delete;
    EspeakEngine& operator=(const EspeakEngine&) = delete;

    // Every language voice, then every variant voice over English.
    const std::vector<VoiceEntry>& voices() const { return voices_; }
    // The format of all audio it produces.
    AudioFormat format() const { return {AudioFormat::Sample::int16, sampleRate_, 1}; }

    // Synthesises plain text with a voice (empty: espeak-ng's default voice)
    // at `speed` times the normal rate, handing over each piece of audio as
    // it is made. Returns when the text is spoken or when `sink` refuses a
    // piece.
    void speak(const std::string& text, const std::string& voice, double speed,
               const std::function<bool(PcmBuffer)>& sink);

    // Whether espeak-ng has a voice of that name (as espeak_SetVoiceByName
    // takes it).
    [[nodiscard]] bool hasVoice(const std::string& voice);

    // The phonemes of plain text in a voice's language, in the International
    // Phonetic Alphabet: words apart by spaces, espeak-ng's clauses joined by
    // a space, its marks of a switch to another language ("(fr)") left out.
    // Punctuation gives no phonemes.
    [[nodiscard]] std::u32string phonemes(const std::string& text, const std::string& voice);

private:
    explicit EspeakEngine(double sampleRate) : sampleRate_(sampleRate) {}
    void listVoices(const std::string& dataPath);

    double sampleRate_;
    std::vector<VoiceEntry> voices_;
    std::string selected_; // the voice `phonemes` selected last, while no other was
};

} // namespace speak
