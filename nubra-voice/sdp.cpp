#include "sdp.hpp"

#include <cctype>
#include <string_view>

namespace voice::sdp {
namespace {

// Calls f for each line without its line end.
template <typename F>
void eachLine(const std::string& text, F&& f) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line, std::string_view(text.data() + at, next - at))) return;
        at = next;
    }
}

} // namespace

std::string cleanRemote(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    eachLine(text, [&](std::string_view line, std::string_view whole) {
        const bool named = line.starts_with("a=candidate:") && line.find(".local ") != std::string_view::npos;
        if (!named && !line.starts_with("a=rtcp-fb:")) out.append(whole);
        return true;
    });
    return out;
}

int opusPayloadOf(const std::string& text, int fallback) {
    int found = fallback;
    eachLine(text, [&](std::string_view line, std::string_view) {
        if (!line.starts_with("a=rtpmap:")) return true;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return true;
        std::string codec(line.substr(space + 1));
        for (char& c : codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!codec.starts_with("opus/48000")) return true;
        const std::string_view number = line.substr(9, space - 9);
        if (number.empty() || number.size() > 3) return true;
        int pt = 0;
        for (char c : number) {
            if (c < '0' || c > '9') return true;
            pt = pt * 10 + (c - '0');
        }
        if (pt > 127) return true;
        found = pt;
        return false;
    });
    return found;
}

int audioSectionOf(const std::string& text) {
    int index = -1;
    int audio = -1;
    eachLine(text, [&](std::string_view line, std::string_view) {
        if (!line.starts_with("m=")) return true;
        ++index;
        if (!line.starts_with("m=audio")) return true;
        audio = index;
        return false;
    });
    return audio;
}

} // namespace voice::sdp
