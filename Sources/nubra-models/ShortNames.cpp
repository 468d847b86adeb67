#include "ShortNames.hpp"

#include <algorithm>
#include <array>

namespace models {

namespace {

bool allOf(std::string_view text, bool (*accept)(char)) {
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
    const std::string folder = std::string(family) + "/" + std::string(language) + "/" + std::string(voice) + "/" +
                               std::string(quality) + "/" + std::string(name);
    return PullRequest{"rhasspy/piper-voices", {folder + ".onnx", folder + ".onnx.json"}};
}

std::optional<PullRequest> whisper(std::string_view name) {
    if (!name.starts_with("whisper-")) return std::nullopt;
    std::string_view size = name.substr(8);
    const bool quantized = size.ends_with("-quantized");
    if (quantized) size.remove_suffix(10);
    if (size != "tiny" && size != "base" && size != "small") return std::nullopt;
    const std::string suffix = quantized ? "_quantized.onnx" : ".onnx";
    return PullRequest{"onnx-community/whisper-" + std::string(size),
                       {"onnx/encoder_model" + suffix, "onnx/decoder_model_merged" + suffix, "config.json",
                        "generation_config.json", "preprocessor_config.json", "tokenizer.json", "tokenizer_config.json",
                        "vocab.json", "merges.txt", "added_tokens.json", "normalizer.json", "special_tokens_map.json"}};
}

} // namespace

std::optional<PullRequest> shortName(std::string_view name) {
    if (auto request = whisper(name)) return request;
    return piperVoice(name);
}

} // namespace models
