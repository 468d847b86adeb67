/*
 * Turns token numbers into text and scores candidate tokens by how well they spell hinted words.
 * The vocabulary converts its pieces once, when built, so looking up a token is only an index. The
 * bias stores each hint in lower case with a leading space, the same form in which a piece that
 * starts a word appears in the decoded text. Its three queries compare the end of that text with
 * the beginnings of the hints, and rely on the caller to pass the text in lower case.
 */
#include "recognizer/Vocabulary.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace speech {

namespace {

constexpr std::string_view wordStart = "\xE2\x96\x81"; // U+2581, the pieces' word mark

// "<0x0A>" -> 0x0A
std::optional<char> rawByte(std::string_view piece) {
    // Only the exact six-character form with upper-case digits counts; "<0x0a>" stays ordinary
    // text.
    if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int high = hex(piece[3]);
    int low = hex(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

std::string textOf(std::string_view piece) {
    if (piece == "<unk>" || piece == "<s>" || piece == "</s>") return {};
    // A byte of 0x80 or more is only part of a UTF-8 character, which becomes whole when the texts
    // of its tokens are joined.
    if (auto byte = rawByte(piece)) return std::string(1, *byte);
    std::string out;
    for (std::size_t at = 0; at < piece.size();) {
        if (piece.substr(at, wordStart.size()) == wordStart) {
            out += ' ';
            at += wordStart.size();
        } else {
            out += piece[at++];
        }
    }
    return out;
}

bool isLetter(char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters, so an
    // accented letter does not end a word.
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

std::optional<Vocabulary> Vocabulary::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> pieces;
    for (std::string line; std::getline(in, line);) pieces.push_back(std::move(line));
    // The size test comes first, so that both indexes are in range. A file with CRLF line ends is
    // refused too, since getline leaves the carriage return on the piece.
    if (pieces.size() <= static_cast<std::size_t>(end) || pieces[begin] != "<s>" || pieces[end] != "</s>")
        return std::nullopt;
    return Vocabulary(std::move(pieces));
}

Vocabulary::Vocabulary(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    texts_.reserve(pieces_.size());
    for (const std::string& piece : pieces_) texts_.push_back(textOf(piece));
}

const std::string& Vocabulary::text(std::int64_t token) const {
    if (token < 0 || static_cast<std::size_t>(token) >= texts_.size()) return none_;
    return texts_[static_cast<std::size_t>(token)];
}

std::string Vocabulary::decode(const std::vector<std::int64_t>& tokens) const {
    std::string out;
    for (std::int64_t token : tokens) out += text(token);
    // All leading spaces go, but a leading line feed stays.
    std::size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// ---- Hints --------------------------------------------------------------------------

std::string HintBias::lower(std::string_view text) {
    std::string out(text);
    // Bytes change one at a time, so the length stays the same.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

HintBias::HintBias(const std::vector<std::string>& hints) {
    for (const std::string& hint : hints) {
        // Runs of white space become one space; a hint starts at a word's start.
        std::string normal;
        for (char c : lower(hint)) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!normal.empty() && normal.back() != ' ') normal += ' ';
            } else {
                if (normal.empty()) normal += ' ';
                normal += c;
            }
        }
        while (!normal.empty() && normal.back() == ' ') normal.pop_back();
        // A blank hint leaves an empty string and is dropped, as is a repeat after normalising.
        // Each stored hint thus has a space and at least one more byte, which the matching relies
        // on.
        if (normal.size() > 1 && std::find(hints_.begin(), hints_.end(), normal) == hints_.end())
            hints_.push_back(std::move(normal));
    }
}

// Tries each hint at each length the text may already have spelled and keeps the best gain. With
// the hint " okafor", the token " ok" after "call" spells two letters and gains 2 * 2.5 = 5;
// "afor" after "call ok" spells four, and 4 * 4.0 = 16 is cut to 12.
double HintBias::bonus(std::string_view decoded, std::string_view token) const {
    if (token.empty()) return 0;
    std::string piece = lower(token);
    double best = 0;
    for (const std::string& hint : hints_) {
        std::size_t most = std::min(hint.size() - 1, decoded.size());
        // The decrement sits in the condition so that the unsigned count reaches 0, the case where
        // the token itself starts the hint.
        for (std::size_t spelled = most + 1; spelled-- > 0;) {
            std::string_view begun(hint.data(), spelled);
            if (!decoded.ends_with(begun)) continue;
            std::string_view rest = std::string_view(hint).substr(spelled);
            bool continues = rest.starts_with(piece);
            // A token may run past the hint's end only if the word ends there: "afor," completes "
            // okafor", "afors" does not. Not continuing means the piece is longer than the rest,
            // so the index is in range.
            bool completes = !continues && std::string_view(piece).starts_with(rest) && !isLetter(piece[rest.size()]);
            if (!continues && !completes) continue;
            // Letters of the hint that the token spells (its word start is not one): the more,
            // the more it gains, so the token that spells most of a hint wins among them.
            double letters = static_cast<double>(std::min(piece.size(), rest.size()) - (spelled == 0 ? 1 : 0));
            if (spelled > 0)
                best = std::max(best, std::min(continueBonus * letters, maxBonus));
            else if (letters >= 2)
                best = std::max(best, std::min(startBonus * letters, maxBonus));
        }
    }
    return best;
}

} // namespace speech

namespace speech {

bool HintBias::begun(std::string_view decoded) const {
    // Counting starts at 2, the space and one more byte, because a space alone would match every
    // hint. A hint spelled in full no longer counts as begun.
    for (const std::string& hint : hints_)
        for (std::size_t spelled = 2; spelled < hint.size() && spelled <= decoded.size(); ++spelled)
            if (decoded.ends_with(std::string_view(hint.data(), spelled))) return true;
    return false;
}

} // namespace speech

namespace speech {

// Applies the tests of bonus but leaves out tokens that merely start a hint: with " okafor" alone,
// " ok" after "call" gives false here.
bool HintBias::continues(std::string_view decoded, std::string_view token) const {
    if (token.empty()) return false;
    std::string piece = lower(token);
    for (const std::string& hint : hints_) {
        for (std::size_t spelled = 2; spelled < hint.size() && spelled <= decoded.size(); ++spelled) {
            if (!decoded.ends_with(std::string_view(hint.data(), spelled))) continue;
            std::string_view rest = std::string_view(hint).substr(spelled);
            if (rest.starts_with(piece) || (std::string_view(piece).starts_with(rest) && !isLetter(piece[rest.size()])))
                return true;
        }
    }
    return false;
}

} // namespace speech
