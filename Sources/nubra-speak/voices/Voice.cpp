#include "voices/Voice.hpp"

#include <algorithm>
#include <cctype>

namespace speak {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

void Voice::warmUp() {
    PcmStream stream = read(std::string(warmUpText), std::string(warmUpLanguage), std::nullopt);
    while (stream.next()) {}
    // A neural voice takes a second to load and its first run is slow: the
    // best of all installed voices, when it is one, is made ready too.
    const auto first = best("", synthesizer_->speechVoices(), std::nullopt);
    if (first && first->engine == SynthesisVoice::Engine::piper) {
        PcmStream ready = speak(Utterance{std::string(warmUpText), first, std::nullopt});
        while (ready.next()) {}
    }
}

PcmStream Voice::read(const std::string& text, const std::string& language, std::optional<float> rate) {
    return speak(Utterance{
        text, best(language, synthesizer_->speechVoices(), synthesizer_->voiceWithLanguage(fallbackLanguage)), rate});
}

PcmStream Voice::speak(Utterance utterance) {
    // Each buffer weighs one, so the stream holds at most streamCapacity of them.
    auto stream = std::make_shared<PcmStream::Buffers>(streamCapacity, [](const PcmBuffer&) { return std::size_t{1}; });
    synthesizer_->writeUtterance(std::move(utterance), [stream](PcmBuffer buffer) {
        if (buffer.frameLength() > 0) {
            return stream->push(std::move(buffer));
        }
        stream->finish();
        return false;
    });
    return PcmStream(stream);
}

std::optional<SynthesisVoice> Voice::best(std::string_view language, const std::vector<SynthesisVoice>& installed,
                                          const std::optional<SynthesisVoice>& fallback) {
    const std::string prefix = lower(language.substr(0, prefixLength));
    const SynthesisVoice* chosen = nullptr;
    for (const auto& voice : installed) {
        if (!lower(voice.language).starts_with(prefix) || (voice.traits & Synthesizer::noveltyTrait) != 0) {
            continue;
        }
        if (chosen == nullptr || voice.quality > chosen->quality) {
            chosen = &voice;
        }
    }
    if (chosen == nullptr) {
        return fallback;
    }
    return *chosen;
}

} // namespace speak
