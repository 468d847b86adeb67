// Plain-text touches on session descriptions, before the stack sees them.
#pragma once

#include <string>

namespace voice::sdp {

// Drops remote candidates with multicast DNS (".local") names, which
// cannot be resolved here, and RTCP feedback lines: the one codec takes no
// feedback, and a section offering it would not match ours.
std::string cleanRemote(const std::string& text);

// The payload type of the first Opus codec line, or the fallback.
int opusPayloadOf(const std::string& text, int fallback);

// Index of the first audio section, or -1.
int audioSectionOf(const std::string& text);

} // namespace voice::sdp
