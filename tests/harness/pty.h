// A pseudo-terminal pair for a test or the bench: the slave's path stands in for a
// serial device (raw, as a serial line is) or a sysop's terminal (of a size, in the
// modes a terminal starts in). Both ends stay open, so that the master never reads as
// hung up between a program's opens of the slave, and neither is inherited by a child.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/fd.h"

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty()
    {
        termios raw{};
        cfmakeraw(&raw);
        open(&raw, nullptr);
    }
    explicit Pty(const winsize& size) { open(nullptr, &size); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }
    // The far end goes: the slave then reads as hung up.
    void close_master()
    {
        master_end_.reset();
        master = -1;
    }
    // Ours goes, and a program's open of the slave is the only one left.
    void close_slave()
    {
        slave_end_.reset();
        slave = -1;
    }

private:
    void open(const termios* modes, const winsize* size)
    {
        char name[256];
        if (openpty(&master, &slave, name, const_cast<termios*>(modes), const_cast<winsize*>(size)) != 0) {
            master = slave = -1;
            return;
        }
        master_end_.reset(master);
        slave_end_.reset(slave);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
    }

    Fd master_end_;  // the owners of `master` and `slave`
    Fd slave_end_;
};
