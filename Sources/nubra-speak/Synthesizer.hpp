#pragma once

#include "EspeakEngine.hpp"
#include "FliteEngine.hpp"
#include "PcmBuffer.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace speak {

// One installed voice of the synthesiser.
struct SynthesisVoice {
    enum class Engine { espeak, flite };

    Engine engine = Engine::espeak;
    std::string identifier; // the engine's own name of the voice
    std::string language;   // language tag
    int quality = 0;        // higher is better
    std::uint32_t traits = 0;

    bool operator==(const SynthesisVoice&) const = default;
};

// What to say: plain text, a voice (none: the synthesiser's default) and a
// rate (none: the normal rate).
struct Utterance {
    std::string text;
    std::optional<SynthesisVoice> voice;
    std::optional<float> rate;
};

// The speech synthesiser: espeak-ng's voices for every language it ships and
// Flite's English voices behind one list, Flite's ranked above espeak-ng's.
// Synthesis runs on a thread of its own.
//
// Rates are on a scale of 0 to 1 with 0.5 the normal rate: a rate r speaks
// 4^(r - 0.5) times as fast as normal, from half as fast at 0 to twice as
// fast at 1 (values outside are taken as 0 or 1). espeak-ng gets that factor
// times its 175 words a minute; Flite stretches its durations by the inverse.
class Synthesizer {
public:
    // The trait of voices that imitate an effect rather than speak plainly.
    static constexpr std::uint32_t noveltyTrait = 1u << 0;
    static constexpr float normalRate = 0.5f;

    Synthesizer();
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // The installed voices: espeak-ng's in its order, then Flite's.
    const std::vector<SynthesisVoice>& speechVoices() const { return voices_; }
    // The default plain voice for a language tag (case does not matter): one
    // whose tag is the same, else one of the same language; or nothing.
    std::optional<SynthesisVoice> voiceWithLanguage(std::string_view tag) const;

    // Synthesises without playing. The callback gets each buffer of audio as
    // it is made, on the synthesis thread; its last call brings a buffer of
    // zero frames. Utterances are spoken one after another.
    void writeUtterance(Utterance utterance, std::function<void(PcmBuffer)> callback);

    // How many times faster than normal a rate on the 0 to 1 scale speaks.
    static double speedFactor(float rate);

private:
    void speak(const Utterance& utterance, const std::function<void(PcmBuffer)>& callback);
    void run();

    std::unique_ptr<EspeakEngine> espeak_;
    std::unique_ptr<FliteEngine> flite_;
    std::vector<SynthesisVoice> voices_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything else exists
};

} // namespace speak
