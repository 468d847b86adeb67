#pragma once

#include "Support/HandOffQueue.hpp"
#include "audio/PcmBuffer.hpp"
#include "voices/Synthesizer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speak {

// The audio of one utterance as it is synthesised. Dropping the stream
// before its end stops the synthesis.
class PcmStream {
public:
    using Buffers = support::HandOffQueue<PcmBuffer>;

    explicit PcmStream(std::shared_ptr<Buffers> buffers) : buffers_(std::move(buffers)) {}
    ~PcmStream() {
        if (buffers_) {
            buffers_->cancel(nullptr);
        }
    }
    PcmStream(PcmStream&&) noexcept = default;
    PcmStream& operator=(PcmStream&&) = delete;
    PcmStream(const PcmStream&) = delete;
    PcmStream& operator=(const PcmStream&) = delete;

    // The next buffer, waiting for it; nothing after the last one.
    [[nodiscard]] std::optional<PcmBuffer> next() { return buffers_->next(); }

private:
    std::shared_ptr<Buffers> buffers_;
};

// Speaks text in the best installed voice for its language, as a stream of
// PCM buffers in the synthesiser's own format.
class Voice {
public:
    static constexpr std::string_view warmUpText = "Klar";
    static constexpr std::string_view warmUpLanguage = "da";
    static constexpr std::string_view fallbackLanguage = "da-DK";
    static constexpr std::size_t prefixLength = 2;
    // Buffers the synthesiser may get ahead of the reader of a stream (some
    // seconds of audio): the audio of a long text is never held whole.
    static constexpr std::size_t streamCapacity = 64;

    explicit Voice(std::unique_ptr<Synthesizer> synthesizer) : synthesizer_(std::move(synthesizer)) {}

    // Speaks the warm-up utterance and drops its audio; the best neural
    // voice, if any is installed, is loaded and run once as well.
    void warmUp();

    // Starts speaking at once; the stream ends after the utterance's last
    // buffer and never yields an empty one.
    [[nodiscard]] PcmStream read(const std::string& text, const std::string& language, std::optional<float> rate);

    // The voice for a language: among `installed` voices whose tag starts
    // with the language's first two letters (case aside) and that have no
    // novelty trait, the first of the highest quality; else `fallback`.
    [[nodiscard]] static std::optional<SynthesisVoice> best(std::string_view language,
                                                            const std::vector<SynthesisVoice>& installed,
                                                            const std::optional<SynthesisVoice>& fallback);

private:
    PcmStream speak(Utterance utterance);

    std::unique_ptr<Synthesizer> synthesizer_;
};

} // namespace speak
