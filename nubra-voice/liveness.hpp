// How long a connected peer may stay silent: a browser sends RTCP and, with
// a silent microphone and Opus DTX, a comfort-noise packet every 400 ms, so
// a peer that sends nothing at all for seconds is gone.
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

// The state of a peer last heard that long ago (nothing: never heard yet).
constexpr state judge(std::optional<std::chrono::nanoseconds> silent) {
    if (!silent) return state::unknown;
    if (*silent >= gone) return state::failed;
    if (*silent >= quiet) return state::disconnected;
    return state::connected;
}

} // namespace voice::liveness
