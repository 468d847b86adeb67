#include "message.hpp"

#include <array>
#include <cstddef>

namespace voice {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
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
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const std::string_view seq = s.substr(i, n);
        if (seq == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (seq == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += seq;
        }
        i += n;
    }
    out += '"';
}

void writeKey(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

// A strict reader of one JSON value, just enough for the protocol's record.
class reader {
public:
    explicit reader(std::string_view text) : s(text) {}

    std::optional<message> document() {
        message m;
        skipSpace();
        if (literal("null")) {
            // A null document leaves every field empty.
        } else if (!object(m)) {
            return std::nullopt;
        }
        skipSpace();
        if (pos != s.size()) return std::nullopt;
        return m;
    }

private:


    std::string_view s;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return s[pos]; }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos;
    }

    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++pos;
        return true;
    }

    bool literal(std::string_view word) {
        if (s.substr(pos, word.size()) != word) return false;
        pos += word.size();
        return true;
    }

    static bool sameKey(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }

    bool object(message& m) {
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return true;
        for (;;) {
            skipSpace();
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!member(m, key)) return false;
            skipSpace();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool member(message& m, std::string_view key) {
        std::string* text = nullptr;
        if (sameKey(key, "kind")) text = &m.Kind;
        else if (sameKey(key, "sdp")) text = &m.SDP;
        else if (sameKey(key, "side")) text = &m.Side;
        else if (sameKey(key, "label")) text = &m.Label;
        else if (sameKey(key, "text")) text = &m.Text;
        else if (sameKey(key, "reason")) text = &m.Reason;
        if (text != nullptr) {
            if (literal("null")) {
                text->clear();
                return true;
            }
            return string(*text);
        }
        if (sameKey(key, "sound")) {
            if (literal("null")) {
                m.Sound.clear();
                return true;
            }
            std::string encoded;
            if (!string(encoded)) return false;
            auto decoded = fromBase64(encoded);
            if (!decoded) return false;
            m.Sound = std::move(*decoded);
            return true;
        }
        if (sameKey(key, "channel")) {
            if (literal("null")) {
                m.Channel.reset();
                return true;
            }
            return channel(m.Channel);
        }
        if (sameKey(key, "isBytes")) {
            if (literal("null")) m.IsBytes = false;
            else if (literal("true")) m.IsBytes = true;
            else if (literal("false")) m.IsBytes = false;
            else return false;
            return true;
        }
        return value();
    }

    bool channel(std::optional<std::uint16_t>& out) {
        const std::size_t start = pos;
        if (!number()) return false;
        const std::string_view digits = s.substr(start, pos - start);
        if (digits.empty() || digits.size() > 5) return false;
        std::uint32_t v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;  // sign, fraction or exponent
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (v > 65535) return false;
        out = static_cast<std::uint16_t>(v);
        return true;
    }

    bool digits() {
        const std::size_t start = pos;
        while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos;
        return pos > start;
    }

    bool number() {
        take('-');
        if (take('0')) {
            // no further integer digits after a leading zero
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++pos;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // Skips one value of an unknown key. Nesting is followed with an explicit
    // stack of the closers still expected, never by recursion, and is refused
    // beyond maxNesting, so no input can exhaust the thread's stack.
    bool value() {
        std::string closers;
        for (;;) {
            skipSpace();
            if (atEnd()) return false;
            const char c = peek();
            if (c == '{' || c == '[') {
                if (closers.size() >= maxNesting) return false;
                ++pos;
                closers += c == '{' ? '}' : ']';
                skipSpace();
                if (take(closers.back())) {
                    closers.pop_back();
                } else {
                    if (closers.back() == '}' && !memberName()) return false;
                    continue;
                }
            } else if (c == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
            } else if (!(literal("true") || literal("false") || literal("null") || number())) {
                return false;
            }
            // One value is complete: close what ends here, or go on to the
            // next element of the innermost container.
            for (;;) {
                if (closers.empty()) return true;
                skipSpace();
                if (take(closers.back())) {
                    closers.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                if (closers.back() == '}' && !memberName()) return false;
                break;
            }
        }
    }

    // The name of an object member and its colon.
    bool memberName() {
        skipSpace();
        std::string ignored;
        if (!string(ignored)) return false;
        skipSpace();
        return take(':');
    }

    bool hex4(std::uint32_t& out) {
        if (pos + 4 > s.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool string(std::string& out) {
        out.clear();
        if (!take('"')) return false;
        while (!atEnd()) {
            const auto b = static_cast<unsigned char>(peek());
            if (b == '"') {
                ++pos;
                return true;
            }
            if (b < 0x20) return false;
            if (b == '\\') {
                ++pos;
                if (atEnd()) return false;
                const char e = s[pos++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(pos, 2) == "\\u") {
                            const std::size_t save = pos;
                            pos += 2;
                            std::uint32_t low = 0;
                            if (!hex4(low)) return false;
                            if (low >= 0xDC00 && low <= 0xDFFF) {
                                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            } else {
                                pos = save;  // the next escape stands on its own
                            }
                        }
                        if (cp >= 0xD800 && cp <= 0xDFFF) out += replacement;
                        else appendUtf8(out, cp);
                        break;
                    }
                    default: return false;
                }
                continue;
            }
            if (b < 0x80) {
                out += static_cast<char>(b);
                ++pos;
                continue;
            }
            const std::size_t n = utf8Length(s, pos);
            if (n == 0) {
                out += replacement;
                ++pos;
            } else {
                out += s.substr(pos, n);
                pos += n;
            }
        }
        return false;
    }
};

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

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

std::optional<message> decode(std::string_view line) { return reader(line).document(); }

std::string toBase64(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<bytes> fromBase64(std::string_view text) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (std::size_t k = 0; k < alphabet.size(); ++k) t[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pads;
                continue;
            }
            if (pads > 0) return std::nullopt;  // data after padding
            v[k] = table[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pads < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pads < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

bool isUtf8(std::span<const std::uint8_t> data) {
    const std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace voice
