#include "Tokens.hpp"

#include "Support/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>

namespace speech::whisper {

namespace {

// The character that stands for each byte in the vocabulary's names: printable bytes stand
// for themselves, the others for the characters from U+0100 on, in byte order.
const std::array<char32_t, 256>& byteCharacters() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> made{};
        char32_t next = 0x100;
        for (unsigned byte = 0; byte < 256; ++byte) {
            bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
            made[byte] = printable ? static_cast<char32_t>(byte) : next++;
        }
        return made;
    }();
    return table;
}

// The byte a name's character stands for, if it stands for one.
std::optional<unsigned char> byteOf(char32_t character) {
    static const std::unordered_map<char32_t, unsigned char> inverse = [] {
        std::unordered_map<char32_t, unsigned char> made;
        for (unsigned byte = 0; byte < 256; ++byte) made[byteCharacters()[byte]] = static_cast<unsigned char>(byte);
        return made;
    }();
    auto found = inverse.find(character);
    if (found == inverse.end()) return std::nullopt;
    return found->second;
}

nlohmann::json readJson(const std::filesystem::path& path) {
    nlohmann::json parsed = nlohmann::json::parse(readModelFile(path), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw ModelFailure("not a JSON object: " + path.string());
    return parsed;
}

// Character classes of the word splitter. Letters and digits beyond ASCII are told apart
// coarsely: every character from U+00C0 on that is not a space or in a punctuation,
// symbol or digit block counts as a letter.
enum class Kind { space, letter, digit, other };

Kind kindOf(char32_t c) {
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return Kind::space;
    if (c >= '0' && c <= '9') return Kind::digit;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0xAA || c == 0xB5 || c == 0xBA) return Kind::letter;
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return Kind::other;
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF20) ||
        (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0x1F000 && c <= 0x1FAFF))
        return Kind::other;
    return Kind::letter;
}

// The words the vocabulary was made from: English contractions, letters, digits or other
// characters each with at most one leading space, and runs of spaces (a space before a
// word goes with the word).
std::vector<std::u32string> words(const std::u32string& text) {
    std::vector<std::u32string> out;
    std::size_t n = text.size();
    std::size_t i = 0;
    auto run = [&](std::size_t from, Kind kind) {
        std::size_t end = from;
        while (end < n && kindOf(text[end]) == kind) ++end;
        return end;
    };
    while (i < n) {
        char32_t c = text[i];
        if (c == '\'') {
            bool matched = false;
            for (std::u32string_view ending : {U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"})
                if (text.compare(i + 1, ending.size(), ending) == 0) {
                    out.push_back(text.substr(i, 1 + ending.size()));
                    i += 1 + ending.size();
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        Kind kind = kindOf(c);
        if (kind == Kind::space) {
            std::size_t end = run(i, Kind::space);
            // Spaces at the end, or all but the last before a word; then a last one that
            // is not a plain space stands alone, and a plain one joins the word.
            if (end == n || end - i >= 2) {
                if (end < n) --end;
                out.push_back(text.substr(i, end - i));
                i = end;
                continue;
            }
            if (c != ' ') {
                out.push_back(text.substr(i, 1));
                ++i;
                continue;
            }
            std::size_t wordEnd = run(i + 1, kindOf(text[i + 1]));
            out.push_back(text.substr(i, wordEnd - i));
            i = wordEnd;
            continue;
        }
        std::size_t end = run(i, kind);
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace

std::string readModelFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelFailure("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ModelFailure("cannot read " + path.string());
    return std::move(text).str();
}

Tokens::Tokens(const std::filesystem::path& vocabulary, const std::filesystem::path& added,
               const std::filesystem::path& merges) {
    auto store = [this](const std::string& name, const nlohmann::json& id, bool special) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > 1'000'000)
            throw ModelFailure("vocabulary entry without a token number: " + name);
        auto token = id.get<Token>();
        auto at = static_cast<std::size_t>(token);
        if (bytes_.size() <= at) bytes_.resize(at + 1);
        if (special) {
            specials_[name] = token;
            bytes_[at].clear();
            return;
        }
        std::string bytes;
        for (char32_t c : support::decodeUtf8(name)) {
            std::optional<unsigned char> byte = byteOf(c);
            if (!byte) throw ModelFailure("vocabulary entry of no bytes: " + name);
            bytes.push_back(static_cast<char>(*byte));
        }
        bytes_[at] = std::move(bytes);
        byName_[name] = token;
    };
    nlohmann::json ordinary = readJson(vocabulary);
    for (const auto& [name, id] : ordinary.items()) {
        bool special = name.size() > 4 && name.starts_with("<|") && name.ends_with("|>");
        store(name, id, special);
    }
    nlohmann::json extra = readJson(added);
    for (const auto& [name, id] : extra.items()) store(name, id, true);

    std::istringstream lines(readModelFile(merges));
    std::string line;
    std::size_t rank = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("#version") || line.empty()) continue;
        if (line.find(' ') == std::string::npos) throw ModelFailure("merge list line without a pair: " + line);
        ranks_.emplace(line, rank++);
    }
}

std::string Tokens::bytes(const std::vector<Token>& tokens) const {
    std::string out;
    for (Token token : tokens)
        if (token >= 0 && static_cast<std::size_t>(token) < bytes_.size())
            out += bytes_[static_cast<std::size_t>(token)];
    return out;
}

std::optional<Token> Tokens::special(std::string_view name) const {
    auto found = specials_.find(name);
    if (found == specials_.end()) return std::nullopt;
    return found->second;
}

std::vector<Token> Tokens::merge(const std::string& word) const {
    // The word as names of single bytes, merged pair by pair, lowest rank first.
    std::vector<std::string> parts;
    for (unsigned char byte : word) {
        std::string part;
        support::appendUtf8(part, byteCharacters()[byte]);
        parts.push_back(std::move(part));
    }
    while (parts.size() > 1) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto found = ranks_.find(parts[i] + ' ' + parts[i + 1]);
            if (found != ranks_.end() && found->second < best) {
                best = found->second;
                at = i;
            }
        }
        if (best == std::numeric_limits<std::size_t>::max()) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<Token> out;
    for (const std::string& part : parts) {
        auto found = byName_.find(part);
        if (found != byName_.end()) {
            out.push_back(found->second);
            continue;
        }
        // A part the vocabulary lacks (it has every single byte, so only with a partial
        // vocabulary): its bytes one by one, those it knows.
        for (char32_t c : support::decodeUtf8(part)) {
            std::string single;
            support::appendUtf8(single, c);
            auto byte = byName_.find(single);
            if (byte != byName_.end()) out.push_back(byte->second);
        }
    }
    return out;
}

std::vector<Token> Tokens::encode(std::string_view text) const {
    std::vector<Token> out;
    for (const std::u32string& word : words(support::decodeUtf8(text))) {
        std::vector<Token> merged = merge(support::encodeUtf8(word));
        out.insert(out.end(), merged.begin(), merged.end());
    }
    return out;
}

} // namespace speech::whisper
