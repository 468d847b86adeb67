#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speak {

// The configuration of a Piper-style VITS voice, the JSON file beside its
// ONNX model (VOICE.onnx.json): how phonemes become the model's input ids,
// the espeak-ng voice that makes the phonemes, the output rate and the
// inference scales.
struct PiperConfig {
    using Ids = std::vector<std::int64_t>;

    double sampleRate = 0;
    std::string quality;     // the voice's own quality name: "x_low", "low", "medium", "high"
    std::string espeakVoice; // espeak-ng's voice for the phonemes, e.g. "en-us"
    std::string language;    // language tag, lower case with '-': "en-us"
    float noiseScale = 0.667f;
    float lengthScale = 1.0f;
    float noiseWidth = 0.8f;
    int speakers = 1; // above 1: the model takes a speaker id, 0 is used
    std::map<char32_t, Ids> phonemeIds;
    std::map<char32_t, std::u32string> phonemeMap; // phonemes replaced before lookup

    // Nothing unless the document is a voice whose phonemes come from
    // espeak-ng, with a positive sample rate, an espeak-ng voice, a language
    // code and ids for the beginning "^", the end "$" and the pad "_".
    [[nodiscard]] static std::optional<PiperConfig> parse(std::string_view document);

    // The model's input for a phoneme string: the beginning's ids and the
    // pad, then each phoneme's ids followed by the pad, then the end's ids.
    // Phonemes the voice has no ids for are left out.
    [[nodiscard]] Ids idsOf(std::u32string_view phonemes) const;

    // Where a quality name ranks among voices (higher is better): 0 for a
    // name that is none of the four.
    [[nodiscard]] static int rankOf(std::string_view quality);
};

} // namespace speak
