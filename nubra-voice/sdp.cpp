/*
 * Walks a session description line by line, without building a parsed model of it. One shared
 * walker hands each line to a callback, which returns true to go on and false to stop. A caller
 * first collects the ".local" names, resolves them itself, then passes the results back as a map
 * to get the rewritten text. The remaining two functions search for a single number and stop at
 * the first match. Nothing is kept between calls.
 */
#include "sdp.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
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
        // The second view keeps the line end, so a caller can copy a line unchanged whether it
        // ended in CRLF, LF or nothing.
        if (!f(line, std::string_view(text.data() + at, next - at))) return;
        at = next;
    }
}

// Where the address of a candidate line stands (its fifth field: foundation,
// component, transport, priority, address), or nothing.
std::optional<std::pair<std::size_t, std::size_t>> addressField(std::string_view line) {
    if (!line.starts_with("a=candidate:")) return std::nullopt;
    std::size_t at = 0;
    // Four skips over runs of spaces reach the fifth field: "a=candidate:1 1 udp 2122 x.local
    // 5000" gives offset 25 and length 7.
    for (int field = 0; field < 4; ++field) {
        at = line.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        while (at < line.size() && line[at] == ' ') ++at;
    }
    // When the address is the last field, find returns npos and min cuts it to the line's length.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end == at) return std::nullopt;
    return std::pair(at, end - at);
}

bool isLocalName(std::string_view address) {
    static constexpr std::string_view suffix = ".local";
    if (address.size() <= suffix.size()) return false;
    const std::string_view tail = address.substr(address.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    return true;
}

} // namespace

std::vector<std::string> localNames(const std::string& text) {
    std::vector<std::string> names;
    eachLine(text, [&](std::string_view line, std::string_view) {
        const auto field = addressField(line);
        if (!field) return true;
        const std::string address(line.substr(field->first, field->second));
        // The comparison is exact, so spellings that differ in case are listed separately;
        // cleanRemote looks them up the same way, so map keys must keep this spelling.
        if (isLocalName(address) && std::find(names.begin(), names.end(), address) == names.end())
            names.push_back(address);
        return true;
    });
    return names;
}

std::string cleanRemote(const std::string& text, const std::map<std::string, std::string>& addresses) {
    std::string out;
    out.reserve(text.size());
    eachLine(text, [&](std::string_view line, std::string_view whole) {
        if (line.starts_with("a=rtcp-fb:")) return true;
        const auto field = addressField(line);
        if (field) {
            const std::string address(line.substr(field->first, field->second));
            if (isLocalName(address)) {
                const auto found = addresses.find(address);
                // Going on without appending is what drops the candidate.
                if (found == addresses.end()) return true;
                // Offsets found in line also hold in whole, as both views begin at the same byte.
                out.append(whole.substr(0, field->first));
                out.append(found->second);
                out.append(whole.substr(field->first + field->second));
                return true;
            }
        }
        out.append(whole);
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
        // The prefix has 9 characters, so "a=rtpmap:111 opus/48000/2" has its space at 12 and
        // yields "111". At most three digits are taken, so pt cannot overflow.
        const std::string_view number = line.substr(9, space - 9);
        if (number.empty() || number.size() > 3) return true;
        int pt = 0;
        for (char c : number) {
            if (c < '0' || c > '9') return true;
            pt = pt * 10 + (c - '0');
        }
        // RTP payload types have seven bits; a larger number is skipped and the search goes on.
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
        // Sections of every kind count, so audio after one video section gives 1.
        ++index;
        if (!line.starts_with("m=audio")) return true;
        audio = index;
        return false;
    });
    return audio;
}

} // namespace voice::sdp
