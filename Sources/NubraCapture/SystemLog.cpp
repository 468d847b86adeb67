#include "SystemLog.hpp"

#include <syslog.h>

#include <cstdlib>

SystemLog::SystemLog(const char* subsystem, std::string category) : category_(std::move(category)) {
    // Under systemd standard error already goes to the journal: one copy is
    // enough there.
    const bool toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
    ::openlog(subsystem, LOG_PID | (toJournal ? 0 : LOG_PERROR), LOG_DAEMON);
}

SystemLog::~SystemLog() {
    ::closelog();
}

void SystemLog::notice(const std::string& line) const {
    ::syslog(LOG_NOTICE, "[%s] %s", category_.c_str(), line.c_str());
}
