#pragma once

// The recogniser's token vocabulary (sentence pieces: "▁" marks a word's start, "<0x0A>"
// a raw byte) and the bias that steers decoding toward hinted words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

class Vocabulary {
public:
    static constexpr std::int64_t begin = 1; // "<s>"
    static constexpr std::int64_t end = 2;   // "</s>"

    // One token a line, in token order; nothing when the file is missing or malformed.
    [[nodiscard]] static std::optional<Vocabulary> load(const std::filesystem::path& file);
    explicit Vocabulary(std::vector<std::string> pieces);

    std::size_t size() const { return pieces_.size(); }

    // The text of a token as it joins the text before it (" the", "ing", "\n"); empty for
    // control tokens and tokens outside the vocabulary.
    const std::string& text(std::int64_t token) const;

    // The text of a token sequence, without the space that starts its first word.
    [[nodiscard]] std::string decode(const std::vector<std::int64_t>& tokens) const;

private:
    std::vector<std::string> texts_;
    std::vector<std::string> pieces_;
    std::string none_;
};

// Hinted words and phrases, and how much a candidate token gains for spelling one of them
// on from the text decoded so far. Matching ignores case and starts at a word's start.
class HintBias {
public:
    explicit HintBias(const std::vector<std::string>& hints);

    [[nodiscard]] bool empty() const { return hints_.empty(); }

    // The bonus, in log-probability, for `token` (its text as Vocabulary::text gives it)
    // following `decoded` (the text so far, lower case).
    [[nodiscard]] double bonus(std::string_view decoded, std::string_view token) const;

    // Whether `decoded` (lower case) ends inside a hint: then every token that goes on with
    // it should be weighed, not only the model's best few.
    [[nodiscard]] bool begun(std::string_view decoded) const;

    // Whether `token` goes on with a hint that `decoded` (lower case) ends inside.
    [[nodiscard]] bool continues(std::string_view decoded, std::string_view token) const;

    static std::string lower(std::string_view text);

    // A token gains this much for each letter of a hint that it spells: less when it starts
    // the hint (and only from two letters on), more when it goes on with a hint begun; never
    // more than the most.
    static constexpr double startBonus = 2.5;
    static constexpr double continueBonus = 4.0;
    static constexpr double maxBonus = 12.0;

private:
    std::vector<std::string> hints_; // " okafor", " new york": lower case, with the word start
};

} // namespace speech
