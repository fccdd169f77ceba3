#include "platform/driver/system_log.h"

#include <syslog.h>

#include <string>

#include "seam/ascii.h"

SystemLog::~SystemLog()
{
    if (opened_)
        closelog();
}

void SystemLog::write(LogPriority priority, std::string_view line)
{
    if (!opened_) {
        openlog("korvelin", LOG_PID, LOG_USER);
        opened_ = true;
    }
    const std::string text = printable(line);
    // The text is data: a "%" in a caller's name stays a "%".
    syslog(priority == LogPriority::notice ? LOG_NOTICE : LOG_INFO, "%s", text.c_str());
}
