#pragma once

// The model's byte-level BPE vocabulary: every ordinary token stands for a run of bytes,
// written in vocab.json with one printable character per byte; special tokens
// ("<|fr|>", "<|0.42|>") come from added_tokens.json and stand for no text. Decoding
// joins the tokens' bytes; encoding (for prompts) splits text into words the way the
// vocabulary was made and merges each word's bytes by the merge list's ranks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace speech::whisper {

using Token = std::int64_t;

// A model file that is missing, unreadable or not what the model needs.
class ModelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole of a model file. Throws ModelFailure.
[[nodiscard]] std::string readModelFile(const std::filesystem::path& path);

class Tokens {
public:
    // Reads vocab.json, added_tokens.json and merges.txt. Throws ModelFailure.
    Tokens(const std::filesystem::path& vocabulary, const std::filesystem::path& added,
           const std::filesystem::path& merges);

    // The bytes of the ordinary tokens among `tokens`, joined; special and unknown
    // tokens give nothing. The result may end inside a character when the tokens do.
    [[nodiscard]] std::string bytes(const std::vector<Token>& tokens) const;

    // The tokens of `text` (UTF-8; ill-formed parts become U+FFFD).
    [[nodiscard]] std::vector<Token> encode(std::string_view text) const;

    // The special token written `name` ("<|startoftranscript|>"), if there is one.
    [[nodiscard]] std::optional<Token> special(std::string_view name) const;

    // Every special token, by name.
    [[nodiscard]] const std::map<std::string, Token, std::less<>>& specials() const { return specials_; }

private:
    [[nodiscard]] std::vector<Token> merge(const std::string& word) const;

    std::vector<std::string> bytes_;                     // by token: its bytes
    std::unordered_map<std::string, Token> byName_;      // by the token's name in vocab.json
    std::unordered_map<std::string, std::size_t> ranks_; // "left right" (names): the merge's rank
    std::map<std::string, Token, std::less<>> specials_;
};

} // namespace speech::whisper
