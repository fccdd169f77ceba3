// A full disk for a test: the largest file this process (and the processes it makes
// meanwhile) may write, for a scope. A write that crosses the limit writes what fits and
// comes back short, as on a disk that has just filled; the signal the kernel would send
// for it is ignored meanwhile (and so in any program started meanwhile).
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::size_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit tight = old_;
        tight.rlim_cur = bytes;
        old_xfsz_ = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_xfsz_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t old_xfsz_ = SIG_DFL;
};
