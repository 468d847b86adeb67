// Plain-text touches on session descriptions, before the stack sees them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace voice::sdp {

// The multicast DNS names (ending in ".local") that candidate lines give
// as their address, each once, in order of appearance.
[[nodiscard]] std::vector<std::string> localNames(const std::string& text);

// Puts the addresses found for candidates' ".local" names in their place,
// drops the candidates whose name has none, and drops RTCP feedback lines:
// the one codec takes no feedback, and a section offering it would not
// match ours.
[[nodiscard]] std::string cleanRemote(const std::string& text, const std::map<std::string, std::string>& addresses);

// The payload type of the first Opus codec line, or the fallback.
[[nodiscard]] int opusPayloadOf(const std::string& text, int fallback);

// Index of the first audio section, or -1.
[[nodiscard]] int audioSectionOf(const std::string& text);

} // namespace voice::sdp
