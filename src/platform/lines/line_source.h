// How a port's line is had, kept while the port is open, so that a line that dies can
// be had again the same way without the program waiting for it: a device is opened
// again by its path (it is there or it is not, at once); a network line is connected
// again in the background, to the addresses its name had at the first open, for a
// name server on a network that has just failed could hold a lookup for many seconds.
//
// A pseudo-terminal is the one device that does not come back: it goes with its
// master, and its number goes to the next terminal opened on the machine. A path that
// still names the same number, by itself or by the same link as before, is another
// terminal's then and is not opened; a link made anew (by the program that makes the
// pseudo-terminal, started again) is followed.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/lines/lines.h"
#include "platform/port_map.h"
#include "platform/posix/fd.h"
#include "seam/driver.h"

class LineSource {
public:
    explicit LineSource(LineSpec spec) : spec_(std::move(spec)) {}
    ~LineSource();
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // What a dead line of this kind can hope for: standard streams and a descriptor
    // handed over cannot be had again.
    LineRetry retry() const;
    const LineSpec& spec() const { return spec_; }

    // The first open, which may wait for a connection (CONNECT_SECONDS at most).
    std::unique_ptr<LineBackend> open(std::string& error, const GiveUp& give_up);

    // Starts a try to have the line again, or moves on the one under way, without
    // waiting: the backend once the line is open, nullptr with `error` set when the try
    // has failed, nullptr with `error` empty while a connection is still being made
    // (connecting_fd() turns writable when it has got somewhere).
    std::unique_ptr<LineBackend> reopen(long long now_ms, std::string& error);
    bool connecting() const { return static_cast<bool>(connecting_); }
    int connecting_fd() const { return connecting_.get(); }

private:
    bool network() const { return spec_.kind == LineKind::tcp || spec_.kind == LineKind::rfc2217; }
    // The next address's connect begun, from `address_` on; false when none is left.
    bool start_next(long long now_ms);
    void stop_connecting();

    // What a device's path names: the device, and the link the path is, if it is one.
    struct DeviceName {
        bool pty = false;  // a pseudo-terminal
        dev_t rdev = 0;
        bool link = false;
        dev_t link_dev = 0;
        ino_t link_ino = 0;
        timespec link_ctime{};
    };
    bool name_device(DeviceName& name) const;
    // True when the device opened was a pseudo-terminal and the path names its number
    // still, by itself or by the same link: another terminal's now.
    bool names_a_stranger() const;

    LineSpec spec_;
    DeviceName opened_;  // what the path named when the device was last opened
    std::vector<NetAddress> addresses_;
    Fd connecting_;            // the socket of a connect under way
    std::size_t address_ = 0;  // the address it is for
    long long deadline_ = 0;   // when it is given up
    std::string last_error_;
};
