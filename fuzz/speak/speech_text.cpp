// Any text a sentence may carry, spoken by any voice at any rate,
// and the audio encoded into packets. The first byte picks one of the voices
// the program can choose (0xFF: the default one), the second the rate; the
// rest is the text (valid UTF-8, as decoding a sentence guarantees; NUL
// characters included, as "\u0000" decodes to one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Support/HandOffQueue.hpp"
#include "audio/OpusEncoder.hpp"
#include "voices/Synthesizer.hpp"
#include "voices/Voice.hpp"

namespace {

bool validUtf8(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t lead = data[at];
        std::size_t follow = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (size - at <= follow) return false;
        for (std::size_t i = 1; i <= follow; ++i) {
            if ((data[at + i] & 0xC0) != 0x80) return false;
            code = code << 6 | (data[at + i] & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        at += follow + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer texts only take longer to speak; runs of a few hundred marks
    // once broke an engine.
    if (size < 2 || size > 1026 || !validUtf8(data + 2, size - 2)) return 0;
    static speak::Synthesizer synthesizer;
    static auto encoder = speak::OpusEncoder::make();
    // The voices the program can choose: the best one for each language.
    static const std::vector<speak::SynthesisVoice> voices = [] {
        std::vector<speak::SynthesisVoice> chosen;
        const auto fallback = synthesizer.voiceWithLanguage(speak::Voice::fallbackLanguage);
        for (const auto& installed : synthesizer.speechVoices()) {
            const auto best = speak::Voice::best(installed.language, synthesizer.speechVoices(), fallback);
            if (best && std::find(chosen.begin(), chosen.end(), *best) == chosen.end()) chosen.push_back(*best);
        }
        // Flite's first, so that 0 picks it.
        std::stable_partition(chosen.begin(), chosen.end(), [](const speak::SynthesisVoice& voice) {
            return voice.engine == speak::SynthesisVoice::Engine::flite;
        });
        return chosen;
    }();
    if (!encoder || voices.empty()) std::abort();

    speak::Utterance utterance;
    utterance.text.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    if (data[0] != 0xFF) utterance.voice = voices[data[0] % voices.size()];
    if (data[1] != 0xFF) utterance.rate = static_cast<float>(data[1]) / 200.0f - 0.1f;

    support::HandOffQueue<speak::PcmBuffer> stream;
    synthesizer.writeUtterance(utterance, [&stream](speak::PcmBuffer buffer) {
        if (buffer.frameLength() > 0) {
            return stream.push(std::move(buffer));
        }
        stream.finish();
        return false;
    });
    const auto checkPackets = [](const std::vector<speak::Packet>& packets) {
        for (const auto& packet : packets) {
            if (packet.empty() || packet.size() > 1500) std::abort();
        }
    };
    // A short text can still be minutes of speech; past the first seconds
    // the encoder meets nothing new, so the rest is only drained.
    double seconds = 0;
    while (const auto buffer = stream.next()) {
        if (seconds < 20) checkPackets(encoder->add(*buffer));
        seconds += static_cast<double>(buffer->frameLength()) / buffer->format().sampleRate;
    }
    checkPackets(encoder->finish());
    return 0;
}
