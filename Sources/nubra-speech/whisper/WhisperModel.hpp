#pragma once

// Whisper, a multilingual speech-to-text model: the log-mel front end, an encoder over
// 30 s windows and a decoder that writes the window's tokens one by one, decoded greedily
// here over the decoder's key/value cache. The language is always the caller's; the model
// writes timestamps, which give each segment its time span and each word a share of it.

#include "LogMel.hpp"
#include "Tokens.hpp"

#include "Support/ModelStore.hpp"
#include "Support/OnnxRuntime.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace speech::whisper {

// A language the model does not know.
class UnknownLanguage : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct WhisperFiles {
    std::filesystem::path encoder;
    std::filesystem::path decoder;     // the merged decoder (with and without cache)
    std::filesystem::path tokenizer;   // vocab.json
    std::filesystem::path config;      // generation_config.json
    std::filesystem::path addedTokens; // added_tokens.json
    std::filesystem::path merges;      // merges.txt
    std::filesystem::path model;       // config.json: the decoder's shape

    // The model's repository on the hub, and the variant's two model files in it, in the
    // order they are looked for.
    static constexpr std::string_view repository = "onnx-community/whisper-base";
    struct Variant {
        std::string_view encoder;
        std::string_view decoder;
    };
    static const std::vector<Variant>& variants();
    // Every file of the repository that the model reads (the first variant's).
    [[nodiscard]] static std::vector<std::string> paths();

    // The first variant whose files are all in the store, with the shared files.
    [[nodiscard]] static std::optional<WhisperFiles> find(const support::ModelStore& store);
};

struct Word {
    std::string text;
    double start; // seconds from the start of the audio given
    double end;
};

struct Transcript {
    std::string text;
    std::vector<Word> words;
};

class WhisperModel {
public:
    // Opens the model's files; `runtime` outlives the model. Throws
    // support::onnx::RuntimeFailure when the runtime refuses a model, ModelFailure when
    // another file is missing or malformed.
    WhisperModel(const support::onnx::Runtime& runtime, const WhisperFiles& files);

    // The two-letter (ISO 639-1) codes of the languages the model knows, sorted.
    [[nodiscard]] std::vector<std::string> languages() const;

    // What is said in `samples16k` (mono, 16 kHz, any length: windows of 30 s one after
    // another), in `language` (a code of languages(); a region after '-' or '_' is
    // ignored), with `prompt` (possibly empty) as the text said before it: names and
    // words the speech may hold. Throws UnknownLanguage, support::onnx::RuntimeFailure.
    [[nodiscard]] Transcript transcribe(std::span<const float> samples16k, std::string_view language,
                                        std::string_view prompt) const;

    static constexpr double sampleRate = LogMel::sampleRate;

    // The tokens of one window, after the start sequence: text and timestamps. Exposed for
    // the decoding's tests.
    struct Decoded {
        std::vector<Token> tokens;
        bool ended = false;     // the model wrote its end token (not cut at the bound)
        double noSpeech = 0;    // the model's probability that the window holds no speech
        double meanLogProb = 0; // of the tokens written (and the end), by the filtered scores
    };
    [[nodiscard]] Decoded decode(std::span<const float> window, Token language, std::string_view prompt) const;

    [[nodiscard]] const Tokens& tokens() const { return tokens_; }

    // The words of decoded window tokens, times offset by `offset` seconds and none past
    // `limit`: each timestamped segment's words share its time by their length.
    [[nodiscard]] std::vector<Word> words(const std::vector<Token>& tokens, double offset, double limit) const;

private:
    struct Shape {
        std::size_t layers;
        std::size_t heads;
        std::size_t headSize;
    };

    const support::onnx::Runtime& runtime_;
    Shape shape_{};
    Tokens tokens_;
    LogMel logMel_;
    support::onnx::Session encoder_;
    support::onnx::Session decoder_;
    support::onnx::MergedDecoderNames names_;

    std::vector<std::pair<std::string, Token>> languages_; // code, token
    std::vector<Token> suppress_;                          // never written
    std::vector<Token> beginSuppress_;                     // not written first
    Token start_ = 0;                                      // <|startoftranscript|>
    Token end_ = 0;                                        // <|endoftext|>
    Token transcribe_ = 0;                                 // <|transcribe|>
    Token previous_ = 0;                                   // <|startofprev|>
    Token noTimestamps_ = 0;                               // <|notimestamps|>
    Token noSpeech_ = 0;  // <|nocaptions|>: what the model writes after the start token over no speech
    Token firstTime_ = 0; // <|0.00|>; later ones every 20 ms
    Token vocabularySize_ = 0;
    std::size_t positions_ = 0;       // the decoder's tokens at most, prompt included
    std::size_t maxInitialTime_ = 50; // the first timestamp at most this many steps in
};

} // namespace speech::whisper
