#include "SystemLog.hpp"

#include <syslog.h>

SystemLog::SystemLog(const char* subsystem, std::string category) : category_(std::move(category)) {
    ::openlog(subsystem, LOG_PID | LOG_PERROR, LOG_DAEMON);
}

SystemLog::~SystemLog() { ::closelog(); }

void SystemLog::notice(const std::string& line) const {
    ::syslog(LOG_NOTICE, "[%s] %s", category_.c_str(), line.c_str());
}
