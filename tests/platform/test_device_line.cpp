// The serial-device line against a pseudo-terminal pair: the slave is the "device",
// the test holds the master and plays the TNC.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/process.h"
#include "helpers/line_peers.h"
#include "platform/lines/line.h"
#include "platform/lines/line_source.h"
#include "platform/real_driver.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"

namespace {

using peers::Pty;
using peers::ScopedEnv;

class DeviceLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    }

    // Waits until the driver holds `n` bytes of input (or a bounded time passes).
    void wait_for_input(RealDriver& d, int port = 0)
    {
        long long end = peers::now_ms() + 2000;
        while (d.peek(port) < 0 && peers::now_ms() < end)
            d.wait_input(100);
    }

    std::string receive_all(RealDriver& d, std::size_t want, int port = 0) { return peers::receive_all(d, want, port); }

    peers::DriverEnv env;
    Pty pty;
    termios before{};
    ScopedEnv com1{"FOSSIL_COM1", pty.path};
};

TEST_F(DeviceLine, OpensRawEightBitWithoutTheKernelsFlowControlAndPutsTheSettingsBack)
{
    // Something a BBS might have left: cooked, echoing, XON/XOFF, 7E1, hang-up on close.
    termios cooked = before;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    {
        RealDriver d;
        ASSERT_TRUE(d.open(0)) << d.open_error(0);
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        // The watchdog off: the kernel must not hang the line up when DCD drops.
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        d.watchdog(0, true);
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(t.c_cflag & CLOCAL, 0u);
        d.watchdog(0, false);
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);

        d.flow_control(0, FLOW_CTS_RTS);
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
        // XON/XOFF is the driver's own, never the kernel's.
        d.flow_control(0, FLOW_XON_XOFF_TX | FLOW_XON_XOFF_RX);
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        d.close(0);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(DeviceLine, SetLineGivesTheSpeedAndFramingOfTheLineCode)
{
    // A pseudo-terminal keeps eight bits and no parity whatever it is told, so the
    // codes other than 8N1 are seen here by their speed and stop bits only.
    const struct {
        uint8_t code;
        speed_t speed;
        bool two_stop;
    } cases[] = {
        {0x43, B300, false},  {0x83, B1200, false}, {0xA3, B2400, false}, {0xC3, B4800, false},
        {0xE3, B9600, false}, {0x03, B110, false},  {0x5E, B300, true},   {0x8A, B1200, false},
    };
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        d.set_line(0, c.code);
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        if ((c.code & 0x1F) == 0x03) {
            EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD), 0u);
        }
    }
}

TEST_F(DeviceLine, EveryByteValueBothWaysAndPeekShows0xFFAsAByte)
{
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    EXPECT_EQ(d.peek(0), -1);  // nothing waits: -1 at once

    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    for (char c : all)
        d.send(0, static_cast<uint8_t>(c));
    d.flush(0);
    EXPECT_NE(d.status(0) & FOSSIL_TX_EMPTY, 0);
    EXPECT_EQ(peers::read_for(pty.master, 256), all);

    peers::write_all(pty.master, "\xff");
    wait_for_input(d);
    EXPECT_EQ(d.peek(0), 0xFF);
    EXPECT_EQ(d.peek(0), 0xFF);  // kept
    EXPECT_EQ(d.receive(0), 0xFF);
    EXPECT_EQ(d.peek(0), -1);

    peers::write_all(pty.master, all);
    EXPECT_EQ(receive_all(d, 256), all);
}

TEST_F(DeviceLine, PurgeInputDiscardsTheDriversBufferAndTheKernels)
{
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    peers::write_all(pty.master, "abc");
    wait_for_input(d);
    ASSERT_EQ(d.peek(0), 'a');
    // More that only the kernel holds: the driver has not looked since.
    peers::write_all(pty.master, "def");
    pollfd p{pty.slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    d.purge_input(0);
    EXPECT_EQ(d.peek(0), -1);
    EXPECT_EQ(d.status(0) & 0x0100, 0);
    peers::write_all(pty.master, "x");
    wait_for_input(d);
    EXPECT_EQ(d.receive(0), 'x');
    EXPECT_EQ(d.receive(0), -1);
}

// The master's bytes are in the kernel when this returns, for the driver to find.
void arrived(const Pty& pty)
{
    pollfd p{pty.slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
}

TEST_F(DeviceLine, FarEndsXoffHoldsTheTransmitterAndPurgeOutputDropsWhatWaits)
{
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    d.flow_control(0, FLOW_XON_XOFF_TX);
    peers::write_all(pty.master, "\x13");
    arrived(pty);
    EXPECT_EQ(d.peek(0), -1);  // the XOFF is the driver's, not data
    for (char c : std::string("held"))
        d.send(0, static_cast<uint8_t>(c));
    d.wait_tx(0);  // returns, though nothing can leave
    EXPECT_EQ(d.status(0) & FOSSIL_TX_EMPTY, 0);
    EXPECT_EQ(peers::drain(pty.master, 100), "");

    peers::write_all(pty.master, "\x11");
    d.flush(0);
    EXPECT_NE(d.status(0) & FOSSIL_TX_EMPTY, 0);
    EXPECT_EQ(peers::read_for(pty.master, 4), "held");
    EXPECT_EQ(d.peek(0), -1);

    // Held again, and what waits is purged: the XON then releases nothing.
    peers::write_all(pty.master, "\x13");
    arrived(pty);
    d.peek(0);
    d.send(0, 'q');
    EXPECT_EQ(d.status(0) & FOSSIL_TX_EMPTY, 0);
    d.purge_output(0);
    EXPECT_NE(d.status(0) & FOSSIL_TX_EMPTY, 0);
    peers::write_all(pty.master, "\x11");
    arrived(pty);
    d.peek(0);
    d.send(0, 'z');
    d.flush(0);
    EXPECT_EQ(peers::drain(pty.master, 100), "z");
}

TEST_F(DeviceLine, WithoutFlowControlXonAndXoffAreData)
{
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    peers::write_all(pty.master, "\x13\x11");
    EXPECT_EQ(receive_all(d, 2), "\x13\x11");
    d.send(0, 'a');
    d.flush(0);
    EXPECT_EQ(peers::read_for(pty.master, 1), "a");
}

TEST_F(DeviceLine, FullInputBufferSendsXoffAndDrainingItSendsXon)
{
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    d.flow_control(0, FLOW_XON_XOFF_RX);
    std::string burst;
    for (std::size_t i = 0; i < Line::INPUT_HIGH + 200; ++i)
        burst.push_back(static_cast<char>('a' + i % 26));
    peers::write_all(pty.master, burst);
    // The driver reads while it waits; the XOFF comes when the buffer passes its mark.
    std::string back;
    long long end = peers::now_ms() + 3000;
    while (back.find('\x13') == std::string::npos && peers::now_ms() < end) {
        d.pause_ms(10);
        back += peers::drain(pty.master, 0);
    }
    EXPECT_EQ(back, "\x13");
    std::string got = receive_all(d, burst.size());
    EXPECT_EQ(got, burst);
    back = peers::drain(pty.master, 100);
    EXPECT_EQ(back, "\x11");
}

TEST_F(DeviceLine, APseudoTerminalHasNoCarrierUnlessTheOptionSaysSo)
{
    {
        RealDriver d;
        ASSERT_TRUE(d.open(0)) << d.open_error(0);
        EXPECT_EQ(d.status(0) & FOSSIL_DCD, 0);
    }
    ScopedEnv on("FOSSIL_COM1", pty.path + "?dcd=on");
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    EXPECT_NE(d.status(0) & FOSSIL_DCD, 0);
}

TEST_F(DeviceLine, CarrierFromTheTncsMessages)
{
    ScopedEnv text("FOSSIL_COM1", pty.path + "?dcd=text");
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    EXPECT_EQ(d.status(0) & FOSSIL_DCD, 0);
    // As a TNC-2 prints it at its prompt, split over two writes.
    peers::write_all(pty.master, "\r\ncmd:*** CONN");
    wait_for_input(d);
    EXPECT_EQ(d.status(0) & FOSSIL_DCD, 0);
    peers::write_all(pty.master, "ECTED to N0CALL\r\n");
    const std::string said = "\r\ncmd:*** CONNECTED to N0CALL\r\n";
    EXPECT_EQ(receive_all(d, said.size()), said);  // the text is still relayed
    EXPECT_NE(d.status(0) & FOSSIL_DCD, 0);
    peers::write_all(pty.master, "hello\r\n*** DISCONNECTED\r\n");
    receive_all(d, 25);
    EXPECT_EQ(d.status(0) & FOSSIL_DCD, 0);
    EXPECT_EQ(d.peek(0), -1);
    // Purged input still counts: the TNC did say it.
    peers::write_all(pty.master, "*** CONNECTED to K1ABC\r");
    pollfd p{pty.slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    d.purge_input(0);
    EXPECT_NE(d.status(0) & FOSSIL_DCD, 0);
}

TEST_F(DeviceLine, ADeviceThatCannotBeOpenedSaysWhy)
{
    {
        ScopedEnv none("FOSSIL_COM1", "/dev/korvelin-no-such-device");
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), "No such file or directory");
        EXPECT_EQ(d.describe(0), "COM1 (/dev/korvelin-no-such-device)");
    }
    {
        ScopedEnv null("FOSSIL_COM1", "/dev/null");
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), "not a serial device");
    }
}

void hangup_for_test()
{
    std::fputs("hang-up handler ran\n", stderr);
    end_program(EXIT_HANGUP);
}

TEST_F(DeviceLine, WatchdogOnALineWithoutCarrierHangsUp)
{
    EXPECT_EXIT(
        {
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            if (!d.open(0))
                std::exit(10);
            d.watchdog(0, true);
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "hang-up handler ran");
}

TEST_F(DeviceLine, WatchdogSeesTheLineHungUp)
{
    EXPECT_EXIT(
        {
            // A pseudo-terminal of the child's own, so that closing its master here
            // closes it for good.
            Pty own;
            ScopedEnv on("FOSSIL_COM1", own.path + "?dcd=on");
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            if (!d.open(0))
                std::exit(10);
            d.watchdog(0, true);
            d.wait_input(200);  // carrier held high: nothing happens
            std::fputs("still running\n", stderr);
            own.close_master();
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "still running\nhang-up handler ran");
}

// ---- locking ----

// The lock file of a pseudo-terminal /dev/pts/N, named as minicom names it.
std::string lock_file(const peers::DriverEnv& env, const std::string& device)
{
    return env.dir.path + "/LCK..pts_" + device.substr(device.rfind('/') + 1);
}

// How a refusal names the process that holds the device: its number and its name.
std::string in_use_by(pid_t pid, const std::string& lock_file = "")
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return "in use by process " + std::to_string(pid) + " (" + name +
           (lock_file.empty() ? "" : ", lock file " + lock_file) + ")";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

TEST_F(DeviceLine, TheDeviceIsLockedAndTheSecondOpenIsToldWhoHoldsIt)
{
    // A first program holds the device...
    Pipe ready;
    Pipe finish;
    ASSERT_TRUE(make_pipe(ready, 0));
    ASSERT_TRUE(make_pipe(finish, 0));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        RealDriver d;
        char ok = d.open(0) ? 'y' : 'n';
        ssize_t n = write(ready.write.get(), &ok, 1);
        char c;
        n = read(finish.read.get(), &c, 1);
        (void)n;
        d.close(0);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready.read.get(), &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    std::string lock = lock_file(env, pty.path);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(holder));
    EXPECT_EQ(read_file(lock), expected);

    // ...and a second is refused, named the holder, and changes nothing on the line.
    {
        termios held{};
        tcgetattr(pty.slave, &held);
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), in_use_by(holder));
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_EQ(after.c_cflag, held.c_cflag);
        EXPECT_EQ(after.c_lflag, held.c_lflag);
    }
    char go = 'x';
    ASSERT_EQ(write(finish.write.get(), &go, 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(access(lock.c_str(), F_OK), -1) << "the lock file is removed at close";

    // Free again.
    RealDriver d;
    EXPECT_TRUE(d.open(0)) << d.open_error(0);
}

TEST_F(DeviceLine, TwoPortsOnOneDeviceInOneProgram)
{
    ScopedEnv com2("FOSSIL_COM2", pty.path);
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    EXPECT_FALSE(d.open(1));
    EXPECT_EQ(d.open_error(1), in_use_by(getpid()));
}

TEST_F(DeviceLine, LockFilesOfOthers)
{
    std::string lock = lock_file(env, pty.path);

    // Stale: its process has gone. It is removed and the device taken.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    write_file(lock, "     " + std::to_string(gone) + "\n");
    {
        RealDriver d;
        EXPECT_TRUE(d.open(0)) << d.open_error(0);
        char mine[16];
        std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
        EXPECT_EQ(read_file(lock), mine);
    }
    EXPECT_EQ(access(lock.c_str(), F_OK), -1);

    // Held by a live process (minicom, say): refused, naming it and the lock file.
    pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    write_file(lock, std::to_string(other) + "\n");
    {
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), in_use_by(other, lock));
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    // Held by the program that started us (a BBS that locked its modem line): the
    // line is being handed over. The lock file is the BBS's and stays.
    write_file(lock, std::to_string(getppid()) + "\n");
    {
        RealDriver d;
        EXPECT_TRUE(d.open(0)) << d.open_error(0);
    }
    EXPECT_EQ(read_file(lock), std::to_string(getppid()) + "\n");
    unlink(lock.c_str());
}

// In a lock directory anyone may write, another user may put a FIFO in the place of
// our own lock file while we hold the device. Letting go of the device reads no such
// thing (the open would wait for a writer for good) and leaves it where it is; the
// next open takes it for a lock held by an unknown program.
TEST_F(DeviceLine, OurLockFileSwappedForAFifoHoldsNothingUp)
{
    const std::string lock = lock_file(env, pty.path);
    const std::string fifo = env.dir.path + "/fifo";
    {
        RealDriver d;
        ASSERT_TRUE(d.open(0)) << d.open_error(0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(rename(fifo.c_str(), lock.c_str()), 0);
    }
    struct stat st {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << "the FIFO was removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    RealDriver d;
    EXPECT_FALSE(d.open(0));
    EXPECT_EQ(d.open_error(0), "in use by an unknown program (lock file " + lock + " is no regular file)");
    unlink(lock.c_str());
}

}  // namespace

namespace {

// The real program on the pseudo-terminal, in this process's environment: its pid,
// with its standard output and error on a pipe.
struct Program {
    pid_t pid = -1;
    Fd out;
};

Program start_korvelin(const std::string& dir)
{
    Pipe p;
    if (!make_pipe(p, O_CLOEXEC))
        return {};
    harness::Launch launch;
    launch.argv = {KORVELIN_BINARY, "TNC=1", "LOCAL", "MYCALL=N0CALL"};
    launch.env = harness::environment();
    launch.dir = dir;
    launch.out = launch.err = p.write.get();
    Program run;
    run.pid = harness::start(launch);
    run.out = std::move(p.read);
    return run;
}

// The exit code of `pid` within `ms`; killed, and -1, when it has not ended by then.
int exit_code(pid_t pid, int ms)
{
    const int code = harness::wait_exit(pid, ms);
    if (code < 0)
        harness::stop(pid, SIGKILL, 0);
    return code;
}

TEST_F(DeviceLine, ASecondRunOnTheDeviceIsRefusedNamingTheFirst)
{
    Program first = start_korvelin(env.dir.path);
    ASSERT_GT(first.pid, 0);
    // The first run has the TNC when it has sent its two Ctrl-C.
    std::string at_tnc = peers::read_for(pty.master, 2, 5000);
    ASSERT_EQ(at_tnc.substr(0, 1), "\x03");

    Program second = start_korvelin(env.dir.path);
    ASSERT_GT(second.pid, 0);
    EXPECT_EQ(exit_code(second.pid, 5000), EXIT_STARTUP);
    std::string said = peers::drain(second.out.get(), 100);
    EXPECT_NE(said.find("COM1 (" + pty.path + ")"), std::string::npos) << said;
    EXPECT_NE(said.find("in use by process " + std::to_string(first.pid)), std::string::npos) << said;

    // The BBS ends the first: the TNC gets the station's callsign back.
    kill(first.pid, SIGTERM);
    EXPECT_EQ(exit_code(first.pid, 5000), EXIT_HANGUP);
    at_tnc += peers::drain(pty.master, 100);
    EXPECT_NE(at_tnc.find("mycall N0CALL\r"), std::string::npos);
}

// A pseudo-terminal goes with its master, and its number is then the next terminal's:
// a dead line named by that number, or by a link left pointing at it, is not opened
// again once another terminal has the number. A link made anew (as a program that
// makes a pseudo-terminal makes a link to it) is followed, whatever the number.
TEST(DeviceComesBack, APseudoTerminalsNumberAnotherTerminalHasNowIsNotOpened)
{
    peers::DriverEnv env;
    const std::string link = env.dir.path + "/tnc";
    const struct {
        const char* name;
        bool link;
        bool made_anew;
        bool opened;
    } cases[] = {
        {"by the pseudo-terminal's own name", false, false, false},
        {"by a link left pointing at it", true, false, false},
        {"by a link made anew", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_unique<Pty>();
        const std::string number = device->path;
        ASSERT_FALSE(number.empty());
        ::unlink(link.c_str());
        if (c.link) {
            ASSERT_EQ(::symlink(number.c_str(), link.c_str()), 0);
        }
        LineSpec spec;
        spec.path = c.link ? link : number;
        LineSource source(spec);
        std::string error;
        std::unique_ptr<LineBackend> line = source.open(error, [] { return false; });
        ASSERT_TRUE(line) << error;

        // The far end goes, and the line dies and lets the device go.
        device.reset();
        line.reset();
        std::vector<std::unique_ptr<Pty>> others;
        while (others.size() < 32 && (others.empty() || others.back()->path != number))
            others.push_back(std::make_unique<Pty>());
        if (others.back()->path != number)
            GTEST_SKIP() << "another program took " << number;
        if (c.made_anew) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::unlink(link.c_str());
            ASSERT_EQ(::symlink(number.c_str(), link.c_str()), 0);
        }
        line = source.reopen(peers::now_ms(), error);
        EXPECT_EQ(line != nullptr, c.opened) << error;
        if (!c.opened) {
            EXPECT_EQ(error, "its pseudo-terminal has gone, and its number is another terminal's now");
        }
    }
    ::unlink(link.c_str());
}

}  // namespace
