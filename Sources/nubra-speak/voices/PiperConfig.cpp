/*
 * Turns a voice's JSON configuration into checked settings, and later turns phoneme strings into
 * the numbers the model takes. `parse` reads the document through small lookup helpers that treat
 * a mistyped member like an absent one: a gap in something essential rejects the whole voice,
 * while a gap in an extra leaves the struct's default. The two maps it fills are what `idsOf`
 * works from, and `idsOf` relies on `parse` having made sure that both marks and the pad have ids.
 */
#include "voices/PiperConfig.hpp"

#include "Support/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace speak {

namespace {

using nlohmann::json;

constexpr char32_t beginning = U'^';
constexpr char32_t end = U'$';
constexpr char32_t pad = U'_';

// The result points into `object` and lasts only as long as it does. A value that is no object
// gives null, so callers can look inside a member without checking its kind first.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Leaves `into` as it was when the member is absent or not a number, which is how the default
// scales survive.
void number(const json& object, std::string_view key, float& into) {
    if (const json* value = member(object, key); value != nullptr && value->is_number()) {
        into = value->get<float>();
    }
}

// The one scalar a key spells, if it spells exactly one.
std::optional<char32_t> scalarOf(const std::string& key) {
    if (!support::isValidUtf8(key)) {
        return std::nullopt;
    }
    const std::u32string scalars = support::decodeUtf8(key);
    // An empty key has no scalar, and a letter with a separate combining mark has two; both are
    // refused.
    if (scalars.size() != 1) {
        return std::nullopt;
    }
    return scalars.front();
}

// "en_GB" becomes "en-gb". The lambda takes unsigned char because tolower is undefined for
// negative values.
std::string languageTag(std::string code) {
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
    return code;
}

} // namespace

std::optional<PiperConfig> PiperConfig::parse(std::string_view document) {
    // The `false` turns exceptions off, so malformed text comes back as a discarded value.
    const json root = json::parse(document, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    // A document without this member passes; only a string naming another kind is turned down.
    if (const auto type = text(root, "phoneme_type"); type && *type != "espeak") {
        return std::nullopt;
    }
    PiperConfig config;
    const json* audio = member(root, "audio");
    const json* rate = audio != nullptr ? member(*audio, "sample_rate") : nullptr;
    if (rate == nullptr || !rate->is_number() || !(rate->get<double>() > 0) || rate->get<double>() > 1e6) {
        return std::nullopt;
    }
    config.sampleRate = rate->get<double>();
    // `audio` cannot be null here, since `rate` was found inside it.
    config.quality = text(*audio, "quality").value_or("");
    const json* espeak = member(root, "espeak");
    const auto voice = espeak != nullptr ? text(*espeak, "voice") : std::nullopt;
    const json* language = member(root, "language");
    const auto code = language != nullptr ? text(*language, "code") : std::nullopt;
    if (!voice || voice->empty() || !code || code->empty()) {
        return std::nullopt;
    }
    config.espeakVoice = *voice;
    config.language = languageTag(*code);
    if (const json* inference = member(root, "inference")) {
        number(*inference, "noise_scale", config.noiseScale);
        number(*inference, "length_scale", config.lengthScale);
        number(*inference, "noise_w", config.noiseWidth);
    }
    if (const json* speakers = member(root, "num_speakers"); speakers != nullptr && speakers->is_number_integer()) {
        // Zero or a negative count is taken as one speaker.
        config.speakers = std::max(1, speakers->get<int>());
    }
    const json* ids = member(root, "phoneme_id_map");
    if (ids == nullptr || !ids->is_object()) {
        return std::nullopt;
    }
    for (const auto& [key, value] : ids->items()) {
        const auto scalar = scalarOf(key);
        if (!scalar || !value.is_array()) {
            continue;
        }
        Ids list;
        for (const json& id : value) {
            // Unusable ids are dropped one by one: [5, -1, "x"] leaves just 5.
            if (id.is_number_integer() && id.get<std::int64_t>() >= 0) {
                list.push_back(id.get<std::int64_t>());
            }
        }
        // A phoneme left without ids is not stored, so a mark with an empty list also fails the
        // check below.
        if (!list.empty()) {
            config.phonemeIds.emplace(*scalar, std::move(list));
        }
    }
    for (const char32_t needed : {beginning, end, pad}) {
        if (!config.phonemeIds.contains(needed)) {
            return std::nullopt;
        }
    }
    if (const json* map = member(root, "phoneme_map"); map != nullptr && map->is_object()) {
        for (const auto& [key, value] : map->items()) {
            const auto scalar = scalarOf(key);
            if (!scalar || !value.is_array()) {
                continue;
            }
            std::u32string replacement;
            for (const json& part : value) {
                if (part.is_string()) {
                    if (const auto one = scalarOf(part.get<std::string>())) {
                        replacement.push_back(*one);
                    }
                }
            }
            // An empty replacement is stored on purpose: `idsOf` then finds the mapping and adds
            // nothing, which drops the phoneme.
            config.phonemeMap.emplace(*scalar, std::move(replacement));
        }
    }
    return config;
}

// With ids 1 for "^", 2 for "$", 0 for "_" and 14 for "a", the string "a" gives 1 0 14 0 2, and an
// empty string gives 1 0 2.
PiperConfig::Ids PiperConfig::idsOf(std::u32string_view phonemes) const {
    const Ids& padIds = phonemeIds.at(pad);
    Ids result = phonemeIds.at(beginning);
    result.insert(result.end(), padIds.begin(), padIds.end());
    const auto add = [&](char32_t phoneme) {
        const auto found = phonemeIds.find(phoneme);
        // Leaving before the pad is added keeps a single pad between the neighbours of an unknown
        // phoneme.
        if (found == phonemeIds.end()) {
            return;
        }
        result.insert(result.end(), found->second.begin(), found->second.end());
        result.insert(result.end(), padIds.begin(), padIds.end());
    };
    for (const char32_t phoneme : phonemes) {
        // Replacements go straight to `add` and are not mapped again, so a phoneme mapped to
        // itself cannot loop.
        if (const auto mapped = phonemeMap.find(phoneme); mapped != phonemeMap.end()) {
            std::for_each(mapped->second.begin(), mapped->second.end(), add);
        } else {
            add(phoneme);
        }
    }
    const Ids& endIds = phonemeIds.at(end);
    result.insert(result.end(), endIds.begin(), endIds.end());
    return result;
}

int PiperConfig::rankOf(std::string_view quality) {
    constexpr std::array<std::string_view, 4> names{"x_low", "low", "medium", "high"};
    // "medium" sits at index 2 and so ranks 3.
    const auto found = std::find(names.begin(), names.end(), quality);
    return found == names.end() ? 0 : static_cast<int>(found - names.begin()) + 1;
}

} // namespace speak
