/*
 * Turns a short model name into the repository and paths that pull() takes, by checks on the text
 * alone. The whisper form is tried first, then the voice form, and a name that fits neither gives
 * nullopt. No name fits both, since a voice starts with two or three letters and an underscore. A
 * well-formed voice that does not exist still yields a request; the miss shows only in pull().
 */
#include "ShortNames.hpp"

#include <algorithm>
#include <array>

namespace models {

namespace {

bool allOf(std::string_view text, bool (*accept)(char)) {
    // all_of accepts an empty range, so emptiness is tested apart: "en_US--low" has an empty voice
    // and is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isVoiceLetter(char c) {
    return isLower(c) || (c >= '0' && c <= '9') || c == '_';
}

std::optional<PullRequest> piperVoice(std::string_view name) {
    // "en_US-ljspeech-medium" splits at 5 and 14. A third dash would land in the voice, where
    // isVoiceLetter refuses it.
    const auto first = name.find('-'), last = name.rfind('-');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    const std::string_view language = name.substr(0, first), voice = name.substr(first + 1, last - first - 1),
                           quality = name.substr(last + 1);
    const auto underscore = language.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view family = language.substr(0, underscore), region = language.substr(underscore + 1);
    if (family.size() < 2 || family.size() > 3 || !allOf(family, isLower) || region.size() != 2 ||
        !allOf(region, isUpper) || !allOf(voice, isVoiceLetter))
        return std::nullopt;
    constexpr std::array<std::string_view, 4> qualities{"x_low", "low", "medium", "high"};
    if (std::find(qualities.begin(), qualities.end(), quality) == qualities.end()) return std::nullopt;
    // Each part has passed its character check by now, so the name cannot add a '/' or '.' to the
    // path.
    const std::string folder = std::string(family) + "/" + std::string(language) + "/" + std::string(voice) + "/" +
                               std::string(quality) + "/" + std::string(name);
    return PullRequest{"rhasspy/piper-voices", {folder + ".onnx", folder + ".onnx.json"}};
}

// whisper-SIZE: the encoder at full precision and the 8-bit decoder, which
// nubra-speech prefers (the accuracy of full precision in two thirds of the
// memory); whisper-SIZE-full: both at full precision; whisper-SIZE-quantized:
// both 8-bit.
std::optional<PullRequest> whisper(std::string_view name) {
    if (!name.starts_with("whisper-")) return std::nullopt;
    std::string_view size = name.substr(8);
    // These are the endings for a plain size; each suffix below changes just one of them.
    std::string encoder = ".onnx", decoder = "_quantized.onnx";
    if (size.ends_with("-quantized")) {
        size.remove_suffix(10);
        encoder = "_quantized.onnx";
    } else if (size.ends_with("-full")) {
        size.remove_suffix(5);
        decoder = ".onnx";
    }
    // Only one suffix is taken off, so "whisper-tiny-full-quantized" leaves "tiny-full" and is
    // refused here.
    if (size != "tiny" && size != "base" && size != "small") return std::nullopt;
    return PullRequest{"onnx-community/whisper-" + std::string(size),
                       {"onnx/encoder_model" + encoder, "onnx/decoder_model_merged" + decoder, "config.json",
                        "generation_config.json", "preprocessor_config.json", "tokenizer.json", "tokenizer_config.json",
                        "vocab.json", "merges.txt", "added_tokens.json", "normalizer.json", "special_tokens_map.json"}};
}

} // namespace

std::optional<PullRequest> shortName(std::string_view name) {
    if (auto request = whisper(name)) return request;
    return piperVoice(name);
}

} // namespace models
