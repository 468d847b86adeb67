/*
 * Reads a length-prefixed JSON header from a descriptor and checks it key by key. Reading takes
 * the length, then exactly that many bytes, so the descriptor is left at the first byte after the
 * document. Decoding does no input of its own and reports a bad document by returning nothing,
 * which reading turns into an invalid-input failure.
 */
#include "stream/SpeechSettings.hpp"

#include "SpeechError.hpp"
#include "stream/StandardStreams.hpp"

#include <nlohmann/json.hpp>

namespace speech {

namespace {

using nlohmann::json;

// Optional booleans: absent or null count as absent.
bool optionalBool(const json& object, const char* key, std::optional<bool>& out) {
    // The result says whether the key is acceptable, not what it holds; an absent key leaves the
    // output untouched.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

} // namespace

std::optional<SpeechSettings> SpeechSettings::decode(support::ByteView document) {
    json object;
    try {
        auto begin = reinterpret_cast<const char*>(document.data());
        object = json::parse(begin, begin + document.size());
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;

    SpeechSettings settings;
    auto language = object.find("language");
    auto sampleRate = object.find("sampleRate");
    auto words = object.find("words");
    if (language == object.end() || !language->is_string()) return std::nullopt;
    if (sampleRate == object.end() || !sampleRate->is_number()) return std::nullopt;
    if (words == object.end() || !words->is_array()) return std::nullopt;
    settings.language = language->get<std::string>();
    settings.sampleRate = sampleRate->get<double>();
    for (const auto& word : *words) {
        // One entry that is not a string rejects the whole document; an empty list is fine.
        if (!word.is_string()) return std::nullopt;
        settings.words.push_back(word.get<std::string>());
    }
    if (!optionalBool(object, "isOpus", settings.isOpus) || !optionalBool(object, "times", settings.times))
        return std::nullopt;
    return settings;
}

SpeechSettings SpeechSettings::read(int fd) {
    Bytes head = readUpTo(fd, 4);
    if (head.size() < 4) throw SpeechFailure(SpeechError::invalidInput);
    std::uint32_t length = 0;
    // The length is big-endian: 00 00 01 02 gives 1 * 256 + 2 = 258.
    for (std::uint8_t b : head) length = (length << 8) | b;
    // Checked before the read, which allocates the full length up front.
    if (length > maxDocumentLength || length == 0) throw SpeechFailure(SpeechError::invalidInput);
    Bytes document = readUpTo(fd, length);
    if (document.size() != length) throw SpeechFailure(SpeechError::invalidInput);
    auto settings = decode(document);
    if (!settings) throw SpeechFailure(SpeechError::invalidInput);
    return *settings;
}

} // namespace speech
