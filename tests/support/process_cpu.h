// The processor time another process has used, user and system together, as the
// kernel counts it in /proc: for tests that a program waits without spinning, with a
// generous bound over a span of seconds.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Milliseconds of processor time used by `pid` so far; -1 when it cannot be read.
inline long long process_cpu_ms(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold blanks: the fields are counted after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1;
    long long stime = -1;
    // Fields 3 onward: state is field 3, utime 14, stime 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::stoll(field);
        else if (n == 15)
            stime = std::stoll(field);
    }
    if (utime < 0 || stime < 0)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return (utime + stime) * 1000 / (ticks > 0 ? ticks : 100);
}
