#pragma once

#include "text/Clauses.hpp"
#include "voices/EspeakEngine.hpp"
#include "voices/FliteEngine.hpp"
#include "audio/PcmBuffer.hpp"
#include "voices/PiperEngine.hpp"

#include "Support/ModelStore.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace speak {

// One installed voice of the synthesiser.
struct SynthesisVoice {
    enum class Engine { espeak, flite, piper };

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

// Where neural voices come from: the model store and the ONNX Runtime's
// library.
struct NeuralVoices {
    support::ModelStore store;
    std::filesystem::path runtimeLibrary;

    // The store of the process's environment and the runtime the package
    // installed (or the build tree's); nothing without a runtime library.
    [[nodiscard]] static std::optional<NeuralVoices> installed();
};

// The speech synthesiser: the neural voices of the model store, espeak-ng's
// voices for every language it ships and Flite's English voices behind one
// list. Neural voices rank above Flite's and those above espeak-ng's; among
// neural voices the quality name ranks ("x_low" lowest, "high" highest).
// Synthesis runs on a thread of its own, clause by clause (see Clauses).
//
// Rates are on a scale of 0 to 1 with 0.5 the normal rate: a rate r speaks
// 4^(r - 0.5) times as fast as normal, from half as fast at 0 to twice as
// fast at 1 (values outside are taken as 0 or 1). espeak-ng gets that factor
// times its 175 words a minute; Flite and the neural voices stretch their
// durations by the inverse.
class Synthesizer {
public:
    // The trait of voices that imitate an effect rather than speak plainly.
    static constexpr std::uint32_t noveltyTrait = 1u << 0;
    static constexpr float normalRate = 0.5f;
    // Quality of a neural voice: this plus the rank of its quality name.
    static constexpr int neuralQuality = 10;
    // Among neural voices of equal quality the earlier wins: these lead, in
    // this order. ljspeech is heard back well and starts speaking soonest;
    // bryce is heard back best, but starts later and takes more memory on
    // long unpunctuated text (bench/speak).
    static constexpr std::string_view preferredVoices[] = {"en_US-ljspeech-medium", "en_US-bryce-medium",
                                                           "en_US-kristin-medium", "en_US-norman-medium",
                                                           "en_US-john-medium"};

    // With no neural voices: espeak-ng's and Flite's only.
    explicit Synthesizer(std::optional<NeuralVoices> neural = std::nullopt);
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // The installed voices: the neural ones, then espeak-ng's in its order,
    // then Flite's.
    const std::vector<SynthesisVoice>& speechVoices() const { return voices_; }
    // The default plain voice for a language tag (case does not matter): one
    // whose tag is the same, else one of the same language; or nothing.
    [[nodiscard]] std::optional<SynthesisVoice> voiceWithLanguage(std::string_view tag) const;

    // Synthesises without playing. The callback gets each buffer of audio as
    // it is made, on the synthesis thread, and answers whether it wants more;
    // its last call brings a buffer of zero frames. Utterances are spoken one
    // after another.
    void writeUtterance(Utterance utterance, std::function<bool(PcmBuffer)> callback);

    // How many times faster than normal a rate on the 0 to 1 scale speaks.
    [[nodiscard]] static double speedFactor(float rate);

private:
    using Sink = std::function<bool(PcmBuffer)>;

    void speak(const Utterance& utterance, const Sink& callback);
    // The voice that speaks: a neural voice that cannot be loaded gives way
    // to the best voice of another engine for its language.
    std::optional<SynthesisVoice> usable(const std::optional<SynthesisVoice>& voice);
    // The best plain voice of espeak-ng or Flite for a language's first part.
    std::optional<SynthesisVoice> classicFor(std::string_view language) const;
    // Speaks clauses that follow one another in the text; false when a
    // neural voice failed on them (nothing was spoken).
    [[nodiscard]] bool speakPiece(const SynthesisVoice* voice, std::span<const Clause> piece, double speed,
                                  const Sink& sink);
    void run();

    std::unique_ptr<EspeakEngine> espeak_;
    std::unique_ptr<FliteEngine> flite_;
    std::unique_ptr<PiperEngine> piper_;
    std::vector<SynthesisVoice> voices_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything else exists
};

} // namespace speak
