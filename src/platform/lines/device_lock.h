// A serial device held for one program, in the ways the other programs that open
// serial devices look for: flock() on the open device (picocom and a second KORVELIN
// take it), and UUCP lock files LCK..name in /var/lock under every name that minicom
// or ser2net gives the device, for the path we were given and for the device it
// resolves to (see lock_names). FOSSIL_LOCK_DIR names another directory for the lock
// files; set to "" it turns them off.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock() { release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // `fd` is the open device, `path` the name it was opened by and `device` that name
    // with links resolved. False with the reason, naming the process that holds the
    // device where it can be found; then no lock of ours is left behind.
    bool acquire(int fd, const std::string& path, const std::string& device, std::string& why);
    void release();  // removes our lock files; the flock goes with the descriptor

private:
    // True when the lock file at `path` is ours now, or the BBS's that started us.
    bool take_lock_file(const std::string& path, std::string& why);

    std::vector<std::string> lock_files_;
};

// The names after "LCK.." under which minicom and ser2net lock `path`, in that order
// and without repeats. Below /dev/ both take the rest of the path with each '/' made
// '_' ("ttyUSB0", "serial_by-id_usb-FTDI_TNC-if00-port0"), except that ser2net takes
// none for a pseudo-terminal under /dev/pts/; elsewhere minicom takes the base name
// and ser2net the whole path with each '/' made '_'.
std::vector<std::string> lock_names(const std::string& path);

// The directory of UUCP lock files, or "" when there is none to use.
std::string lock_directory();

// The process holding an flock on the file open as `fd`, from /proc/locks; 0 when unknown.
pid_t flock_holder(int fd);

// True when `pid` is the parent of this process, or its parent's parent, and so on:
// a BBS that locked its modem line before it started us.
bool is_ancestor(pid_t pid);
