#include "realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace voice {

bool askForRealtime() {
    // Where the limit is lower, ask for what it allows (at least 1).
    int priority = realtimePriority;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(priority) && limit.rlim_cur > 0)
        priority = static_cast<int>(limit.rlim_cur);
    sched_param param{};
    param.sched_priority = priority;
    // SCHED_RESET_ON_FORK: nothing the thread starts inherits it.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

} // namespace voice
