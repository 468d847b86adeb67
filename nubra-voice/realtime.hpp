// The sending threads of the audio (each player's, and the track's
// streaming thread) ask for a low real-time priority, so that a loaded
// machine does not delay their 20 ms wake-ups. Granted only where the
// process may have it (RLIMIT_RTPRIO above 0, as a service manager can give
// it, or CAP_SYS_NICE); elsewhere nothing changes.
#pragma once

namespace voice {

// For the calling thread: SCHED_FIFO at realtimePriority, or, where that
// is refused, the thread stays as it was. True when granted.
bool askForRealtime();

// Low: above every ordinary thread, below the kernel's and audio servers'
// own real-time threads.
inline constexpr int realtimePriority = 5;

} // namespace voice
