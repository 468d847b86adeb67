/*
 * Adapts the Whisper model to the segment decoder's interface and lists the languages its
 * configuration names. Decoding joins the hints into a prompt, runs the model for the chosen
 * language, then trims the text and copies the word times. Exceptions from loading or running the
 * model become recognition failures that keep the original message.
 */
#include "recognizer/WhisperDecoder.hpp"

#include "SpeechError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace speech {

namespace {

// A separate function lets the constructor's initialiser list translate the exception.
whisper::WhisperModel openModel(const onnx::Runtime& runtime, const whisper::WhisperFiles& files) {
    try {
        return whisper::WhisperModel(runtime, files);
    } catch (const std::exception& failure) {
        throw recognitionFailure(std::string("Whisper not loaded: ") + failure.what());
    }
}

} // namespace

WhisperDecoder::WhisperDecoder(const onnx::Runtime& runtime, const whisper::WhisperFiles& files)
    : model_(openModel(runtime, files)) {}

Decoded WhisperDecoder::decode(std::span<const float> samples, const DecodeOptions& options) const {
    // The hints as the text said before the speech: the model spells names it has seen.
    std::string prompt;
    for (const std::string& hint : options.hints) {
        // Blank hints would leave empty entries between the commas: "Okafor", " " and "New York"
        // give "Okafor, New York".
        if (hint.find_first_not_of(" \t\n") == std::string::npos) continue;
        if (!prompt.empty()) prompt += ", ";
        prompt += hint;
    }
    whisper::Transcript transcript;
    try {
        transcript = model_.transcribe(samples, options.language, prompt);
    } catch (const std::exception& failure) {
        throw recognitionFailure(std::string("Whisper failed: ") + failure.what());
    }
    Decoded out;
    out.text = std::move(transcript.text);
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!out.text.empty() && space(static_cast<unsigned char>(out.text.front()))) out.text.erase(out.text.begin());
    while (!out.text.empty() && space(static_cast<unsigned char>(out.text.back()))) out.text.pop_back();
    // Only the whole text is trimmed; words keep their own spacing.
    for (whisper::Word& word : transcript.words) out.words.push_back({std::move(word.text), word.start, word.end});
    return out;
}

std::vector<Locale> whisperLocales(const whisper::WhisperFiles& files) {
    std::ifstream in(files.config);
    // With exceptions off, a missing or malformed file gives a discarded value, which is no
    // object, so the list stays empty.
    nlohmann::json config = nlohmann::json::parse(std::istreambuf_iterator<char>(in), {}, nullptr, false);
    std::vector<std::string> codes;
    if (config.is_object() && config.contains("lang_to_id") && config["lang_to_id"].is_object())
        for (const auto& [token, id] : config["lang_to_id"].items())
            if (token.size() > 4 && token.starts_with("<|") && token.ends_with("|>"))
                codes.push_back(token.substr(2, token.size() - 4));
    // Bare codes sort differently from their tokens: "<|haw|>" comes before "<|ha|>", but "ha"
    // before "haw".
    std::sort(codes.begin(), codes.end());
    std::vector<Locale> out;
    for (const std::string& code : codes) out.push_back(Locale::make(code));
    return out;
}

} // namespace speech
