/*
 * Decodes one line of JSON into a sentence, refusing the whole line as soon as one known field has
 * the wrong type.
 */
#include "text/Sentence.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace speak {

namespace {

using nlohmann::json;

// Treats an absent key and a null value alike, so callers test one pointer. It points into the
// document and is valid only as long as that lives.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

} // namespace

std::optional<Sentence> Sentence::decode(std::string_view line) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check catches.
    const json document = json::parse(line, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const json* text = member(document, "text");
    const json* language = member(document, "language");
    if (text == nullptr || !text->is_string() || language == nullptr || !language->is_string()) {
        return std::nullopt;
    }
    Sentence sentence;
    sentence.text = text->get<std::string>();
    sentence.language = language->get<std::string>();
    if (const json* rate = member(document, "rate")) {
        if (!rate->is_number()) {
            return std::nullopt;
        }
        const double value = rate->get<double>();
        // A number that a 32-bit float cannot hold does not decode.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
            return std::nullopt;
        }
        // The range check above keeps this narrowing defined: 1e39 is refused, while 1.5 passes.
        // Zero and negative rates pass too.
        sentence.rate = static_cast<float>(value);
    }
    if (const json* marksEnd = member(document, "marksEnd")) {
        if (!marksEnd->is_boolean()) {
            return std::nullopt;
        }
        sentence.marksEnd = marksEnd->get<bool>();
    }
    return sentence;
}

} // namespace speak
