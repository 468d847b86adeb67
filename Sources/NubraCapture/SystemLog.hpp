#pragma once

#include <string>

// The system logger (syslog) under the product's bundle identifier, with a
// category. Lines also go to standard error, unless that is the journal.
class SystemLog {
public:
    SystemLog(const char* subsystem, std::string category);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    void notice(const std::string& line) const;

private:
    std::string category_;
};
