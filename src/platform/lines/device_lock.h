// A serial device held for one program: flock() on the open device, which ser2net
// and a second KORVELIN honour, and a UUCP lock file LCK..name in /var/lock, which
// minicom, picocom and getty honour. FOSSIL_LOCK_DIR names another directory for the
// lock files; set to "" it turns them off.
#pragma once

#include <sys/types.h>

#include <string>

class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock() { release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // `fd` is the open device, `device` its path with links resolved. False with the
    // reason, naming the process that holds the device where it can be found.
    bool acquire(int fd, const std::string& device, std::string& why);
    void release();  // removes our lock file; the flock goes with the descriptor

private:
    std::string lock_file_;
};

// The directory of UUCP lock files, or "" when there is none to use.
std::string lock_directory();

// The process holding an flock on the file open as `fd`, from /proc/locks; 0 when unknown.
pid_t flock_holder(int fd);

// True when `pid` is the parent of this process, or its parent's parent, and so on:
// a BBS that locked its modem line before it started us.
bool is_ancestor(pid_t pid);
