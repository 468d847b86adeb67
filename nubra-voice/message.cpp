// The line protocol's record on nlohmann-json (the one file that sees it):
// its SAX interface reads a line into the record without building a tree.
#include "message.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <utility>

#include "Support/Utf8.hpp"
#include "base64.hpp"

namespace voice {
namespace {

// U+FFFD in UTF-8, to tell one that stands in the text from one that marks a decoding error.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Appends the text as a quoted JSON string, ASCII byte by byte and the rest one scalar at a time.
// Line breaks come out escaped, so a value can never split the protocol's line.
void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (b < 0x20 || b == '<' || b == '>' || b == '&') {
                    out += "\\u00";
                    out += hex[b >> 4];
                    out += hex[b & 0xF];
                } else {
                    out += static_cast<char>(b);
                }
            }
            ++i;
            continue;
        }
        // nextScalar moves i past what it consumed, so seq is exactly the bytes behind this
        // scalar.
        const std::size_t from = i;
        const char32_t scalar = support::nextScalar(s, i);
        const std::string_view seq = s.substr(from, i - from);
        // The decoder gives U+FFFD both for bad bytes and for a real U+FFFD. Only the bytes tell
        // them apart: a lone FF is escaped here, EF BF BD is copied below.
        if (scalar == support::replacementCharacter && seq != replacement) {
            out += "\\ufffd"; // an ill-formed subpart
        } else if (scalar == U'\u2028') {
            out += "\\u2028";
        } else if (scalar == U'\u2029') {
            out += "\\u2029";
        } else {
            out += seq;
        }
    }
    out += '"';
}

// Starts with a comma, so a member must already stand before it; encode writes kind first for that
// reason. The key is not escaped and has to be plain text.
void writeKey(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

using json = nlohmann::json;

// Fills one record from the parser's events: the document is null or one
// object; its members go to the fields by key, each value of the field's
// type; values of unknown keys are skipped, their nesting counted and
// refused past maxNesting (the parser keeps its own stack, never recursing).
class recordReader final : public nlohmann::json_sax<json> {
public:
    // Holds a reference, so the record must outlive the reader. A refused line may leave it partly
    // filled.
    explicit recordReader(message& into) : m(into) {}

    bool null() override {
        if (depth == 0) { // a null document
            if (started) return false;
            started = true;
            return true;
        }
        // Deeper than the document's object lies only the value of an unknown key, so everything
        // there is accepted and dropped.
        if (depth > 1) return true;
        switch (field) {
        case member::unknown:
            return true;
        case member::sound:
            m.Sound.clear();
            return true;
        case member::channel:
            m.Channel.reset();
            return true;
        case member::isBytes:
            m.IsBytes = false;
            return true;
        default:
            // The remaining fields are all text. A null resets what an earlier duplicate set:
            // {"kind":"a","kind":null} ends with an empty kind.
            text()->clear();
            return true;
        }
    }

    bool boolean(bool v) override {
        // Outside a member, depth is 0 for a bare value as the whole document, which is refused,
        // or above 1 inside an unknown key's value, which is ignored. The number and string
        // handlers use the same test.
        if (!inMember()) return depth > 1;
        if (field == member::unknown) return true;
        if (field != member::isBytes) return false;
        m.IsBytes = v;
        return true;
    }

    // The parser reports integers without a minus sign as unsigned, so a negative channel arrives
    // here and fails the line.
    bool number_integer(number_integer_t) override { return inMember() ? field == member::unknown : depth > 1; }

    bool number_unsigned(number_unsigned_t v) override {
        if (!inMember()) return depth > 1;
        if (field == member::unknown) return true;
        // The range is checked before the cast: 65535 is taken, while 65536 is refused instead of
        // wrapping to channel 0.
        if (field != member::channel || v > 65535) return false;
        m.Channel = static_cast<std::uint16_t>(v);
        return true;
    }

    // A number with a fraction or exponent is no channel even when whole: 1.0 fails the line.
    bool number_float(number_float_t, const string_t&) override {
        return inMember() ? field == member::unknown : depth > 1;
    }

    bool string(string_t& v) override {
        if (!inMember()) return depth > 1;
        switch (field) {
        case member::unknown:
            return true;
        case member::channel:
        case member::isBytes:
            return false;
        case member::sound: {
            // Text that does not decode fails the whole line rather than leaving the sound empty.
            auto decoded = fromBase64(v);
            if (!decoded) return false;
            m.Sound = std::move(*decoded);
            return true;
        }
        default:
            *text() = std::move(v);
            return true;
        }
    }

    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(); }
    // An array cannot be the document, only sit inside an unknown key's value.
    bool start_array(std::size_t) override { return depth > 0 && open(); }

    bool key(string_t& k) override {
        // Keys of nested objects leave field alone: in {"x":{"kind":"a"}} it stays unknown and the
        // inner kind is not stored.
        if (depth != 1) return true;
        // Reset first, so that a key not in the table does not inherit the field before it. With
        // duplicate keys the later value overwrites the earlier.
        field = member::unknown;
        for (const auto& [name, which] : names) {
            if (sameKey(k, name)) field = which;
        }
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Returning false makes sax_parse report failure by its result, without an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class member { unknown, kind, sdp, sound, side, label, text, channel, isBytes, reason };
    static constexpr std::pair<std::string_view, member> names[] = {
        {"kind", member::kind},       {"sdp", member::sdp},         {"sound", member::sound},
        {"side", member::side},       {"label", member::label},     {"text", member::text},
        {"channel", member::channel}, {"isBytes", member::isBytes}, {"reason", member::reason},
    };

    // A value directly inside the document's object.
    bool inMember() const { return depth == 1; }

    // The field that a text value goes to. Everything unlisted falls to Reason, so callers must
    // first have ruled out unknown, sound, channel and isBytes.
    std::string* text() {
        switch (field) {
        case member::kind:
            return &m.Kind;
        case member::sdp:
            return &m.SDP;
        case member::side:
            return &m.Side;
        case member::label:
            return &m.Label;
        case member::text:
            return &m.Text;
        default:
            return &m.Reason;
        }
    }

    bool open() {
        if (depth == 0) {
            if (started) return false;
            started = true;
        } else if (depth == 1 && field != member::unknown) {
            // Tested before the increment: the document's object is depth 1, and up to maxNesting
            // containers may nest inside it.
            return false; // a known field holds no container
        } else if (depth > maxNesting) {
            return false; // the unknown key's value nests deeper than allowed
        }
        ++depth;
        return true;
    }

    bool close() {
        // The parser reports an end only for a container whose start was accepted, so depth cannot
        // drop below zero.
        --depth;
        return true;
    }

    message& m;
    std::size_t depth = 0; // 1 inside the document's object
    bool started = false;
    // Set by key and read by the value event that follows it.
    member field = member::unknown;
};

// Reads four hex digits at the position, "00e9" giving E9. On failure out may hold a partial
// value, to be used only after true.
bool isHex4(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        out <<= 4;
        if (c >= '0' && c <= '9')
            out |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            out |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            out |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

// The line with every escaped surrogate that is not half of a pair written
// as an escaped U+FFFD, which the parser refuses otherwise.
std::string mendSurrogates(std::string_view s) {
    std::string out;
    // Enough for the whole result: a replacement is six characters, just like the escape it
    // replaces.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // A backslash at the very end is copied too, for the parser to refuse.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i++];
            continue;
        }
        std::uint32_t cp = 0;
        if (s[i + 1] != 'u' || !isHex4(s, i + 2, cp)) {
            out += s.substr(i, 2); // another escape, taken as it is
            i += 2;
            continue;
        }
        std::uint32_t low = 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i + 6, 2) == "\\u" && isHex4(s, i + 8, low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
            out += s.substr(i, 12);
            i += 12;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
        } else {
            out += s.substr(i, 6);
            i += 6;
        }
    }
    return out;
}

std::optional<message> parse(std::string_view line) {
    // A fresh record for each attempt, so nothing from a refused first reading gets into the
    // second.
    message m;
    recordReader reader(m);
    if (!json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
    return m;
}

} // namespace

// Kind is written even when empty, the other fields only when they hold something, so an empty
// text and an absent one look the same on the line.
std::string encode(const message& m) {
    std::string out = "{\"kind\":";
    writeString(out, m.Kind);
    if (!m.SDP.empty()) {
        writeKey(out, "sdp");
        writeString(out, m.SDP);
    }
    if (!m.Sound.empty()) {
        writeKey(out, "sound");
        out += '"';
        // Added without writeString, since base64 has no character that needs escaping.
        out += toBase64(m.Sound);
        out += '"';
    }
    if (!m.Side.empty()) {
        writeKey(out, "side");
        writeString(out, m.Side);
    }
    if (!m.Label.empty()) {
        writeKey(out, "label");
        writeString(out, m.Label);
    }
    if (!m.Text.empty()) {
        writeKey(out, "text");
        writeString(out, m.Text);
    }
    // Tests whether a channel is set, not its value, so channel 0 is written.
    if (m.Channel) {
        writeKey(out, "channel");
        out += std::to_string(*m.Channel);
    }
    if (m.IsBytes) {
        writeKey(out, "isBytes");
        out += "true";
    }
    if (!m.Reason.empty()) {
        writeKey(out, "reason");
        writeString(out, m.Reason);
    }
    out += "}\n";
    return out;
}

std::optional<message> decode(std::string_view line) {
    // The parser would skip a byte order mark; the protocol has none.
    if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (auto m = parse(line)) return m;
    // The parser refuses what the protocol accepts inside strings: bytes
    // that are not UTF-8 and escaped surrogates that are not pairs. Both
    // become U+FFFD and the line is read again; a line that failed for
    // anything else fails again.
    const bool wellFormed = support::isValidUtf8(line);
    // Bad bytes are replaced first, so the surrogate pass and the second parse work on valid
    // UTF-8.
    const std::string mended = mendSurrogates(wellFormed ? std::string(line) : support::sanitizeUtf8(line));
    // Nothing was changed, so a second parse could only fail the same way.
    if (wellFormed && mended == line) return std::nullopt;
    return parse(mended);
}

bool isUtf8(std::span<const std::uint8_t> data) {
    return support::isValidUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

} // namespace voice
