// What another process holds, as the kernel shows it in /proc: its memory (resident
// now, and the most it has been resident) and its open descriptors. For tests that
// memory and descriptors stay bounded over a flood or many sessions.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "harness/process.h"

// A "kB" figure of /proc/PID/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long long process_status_kb(pid_t pid, const std::string& field)
{
    return harness::proc_field("/proc/" + std::to_string(pid) + "/status", field);
}

// How many descriptors the process has open; -1 when they cannot be listed.
inline int open_descriptors(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

// ASAN_OPTIONS for a process whose memory a test follows. Under AddressSanitizer freed
// memory is held back from reuse (its quarantine), so that a process grows whether it
// leaks or not; without the quarantine what it holds is what it uses, and its leak
// check at the end says the rest.
inline std::string sanitizer_options_for_memory()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0";
}
