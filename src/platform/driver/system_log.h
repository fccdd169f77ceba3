// The system log, where the station's audit trail goes: syslog(3) with the identity
// "korvelin", the process id on each line so that the lines of several nodes can be
// told apart, facility LOG_USER as for any program a user starts (the BBS's).
#pragma once

#include <string_view>

#include "seam/driver.h"

class SystemLog {
public:
    SystemLog() = default;
    ~SystemLog();  // closes the connection to the log, if one was made
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // One line; a control byte that reaches here all the same goes in as "?", so that
    // a reader of the log on a terminal never gets one. The connection is made at the
    // first line (syslog's own, close-on-exec: the sysop's shell does not inherit it).
    void write(LogPriority priority, std::string_view line);

private:
    bool opened_ = false;
};
