// What the watchdog has to look at on each kind of line, and what an idle wait costs:
// only a device's DCD can drop without poll() seeing it, and it is looked at once a
// second; every other line's loss comes with its own events, so a wait over it sleeps
// until something happens.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "helpers/line_peers.h"
#include "platform/lines/lines.h"
#include "platform/real_driver.h"
#include "seam/exit_codes.h"

namespace {

using peers::ScopedEnv;

using peers::SocketPair;

TEST(CarrierWatch, OnlyADevicesOwnCarrierIsLookedAtAndThatOnceASecond)
{
    constexpr long long SECOND = 1000000;
    const struct {
        const char* name;
        std::unique_ptr<LineBackend> (*open)(peers::Pty&, SocketPair&);
        CarrierSource carrier;
        long long look_us;
    } cases[] = {
        {"a device's DCD",
         [](peers::Pty& p, SocketPair&) {
             std::string error;
             return open_device_line(p.path, error);
         },
         CarrierSource::line, SECOND},
        {"a device with dcd=text",
         [](peers::Pty& p, SocketPair&) {
             std::string error;
             return open_device_line(p.path, error);
         },
         CarrierSource::text, -1},
        {"a device with dcd=on",
         [](peers::Pty& p, SocketPair&) {
             std::string error;
             return open_device_line(p.path, error);
         },
         CarrierSource::on, -1},
        {"fd:N",
         [](peers::Pty&, SocketPair& s) {
             std::string error;
             return open_fd_line(s.line, error);
         },
         CarrierSource::line, -1},
        {"fd:N?telnet",
         [](peers::Pty&, SocketPair& s) {
             std::string error;
             return telnet_line(open_fd_line(s.line, error));
         },
         CarrierSource::line, -1},
        {"tcp://", [](peers::Pty&, SocketPair& s) { return tcp_line(s.line); }, CarrierSource::line, -1},
        {"rfc2217://", [](peers::Pty&, SocketPair& s) { return rfc2217_line_on_socket(s.line); }, CarrierSource::line,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers::Pty pty;
        SocketPair sockets;
        std::unique_ptr<LineBackend> backend = c.open(pty, sockets);
        ASSERT_NE(backend, nullptr);
        Line line(std::move(backend), c.carrier, true);
        EXPECT_EQ(line.carrier_look_us(), c.look_us);
    }
}

// Wake-ups counted as the kernel counts them: each sleep of this thread that ended is
// one voluntary context switch.
long sleeps_so_far()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

TEST(CarrierWatch, AWaitOverAWatchedStreamSleepsThroughAndStillSeesItsHangUp)
{
    peers::DriverEnv env;
    SocketPair caller;
    ScopedEnv com1("FOSSIL_COM1", caller.spec());
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    d.watchdog(0, true);
    d.key_peek();
    const long before = sleeps_so_far();
    EXPECT_EQ(d.wait_input(400), WaitResult::timeout);
    // One sleep for the whole wait; a watchdog that looked every 100 ms would have
    // woken it four times. A little slack for the system's own.
    EXPECT_LE(sleeps_so_far() - before, 2);

    // The caller hangs up: the sleep wakes for it, and the program ends with the
    // hang-up's code.
    pid_t pid = fork();
    if (pid == 0) {
        caller.close_peer();
        d.wait_input(-1);
        _exit(99);
    }
    caller.close_peer();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EXIT_HANGUP);
}

}  // namespace
