// How long a connected peer may stay silent: a browser sends RTCP and, with
// a silent microphone and Opus DTX, a comfort-noise packet every 400 ms, so
// a peer that sends nothing at all for seconds is gone. A peer that has sent
// nothing by the same bound after the session was negotiated never
// connected (its ICE could not succeed) and is gone too.
#pragma once

#include <chrono>
#include <optional>

namespace voice::liveness {

enum class state { unknown, connected, disconnected, failed };

// Nothing heard for this long: disconnected (it may still come back).
inline constexpr std::chrono::milliseconds quiet{3000};
// Nothing heard for this long: failed, the session ends with "connection".
inline constexpr std::chrono::milliseconds gone{10000};
// How often the bridge looks.
inline constexpr std::chrono::milliseconds period{250};

// The state of a peer last heard `silent` ago (nothing: never heard), whose
// session was negotiated `waiting` ago (nothing: not yet). A peer that has
// not been heard within the bound of the negotiation has failed to connect.
constexpr state judge(std::optional<std::chrono::nanoseconds> silent, std::optional<std::chrono::nanoseconds> waiting) {
    if (!silent) return waiting && *waiting >= gone ? state::failed : state::unknown;
    if (*silent >= gone) return state::failed;
    if (*silent >= quiet) return state::disconnected;
    return state::connected;
}

} // namespace voice::liveness
