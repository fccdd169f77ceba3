// The device lock against the programs a sysop runs on the same serial devices:
// picocom, minicom and ser2net, Debian's, on a pseudo-terminal. Each is refused while
// KORVELIN holds the device, and KORVELIN, refused while one of them holds it, names
// the process. The device is reached through a link with a name of its own, as a
// sysop reaches a USB adapter through /dev/serial/by-id/, so that the names that
// each program makes of the path it is given are the ones that count. The lock files
// are the real ones in /var/lock, where those programs look.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "helpers/line_peers.h"
#include "platform/lines/device_lock.h"
#include "platform/real_driver.h"
#include "tmux_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using peers::Pty;

constexpr int WAIT_MS = 10000;  // the longest any one wait may take

// ---- the names ----

struct NamesCase {
    const char* what;
    const char* path;
    std::vector<std::string> names;
};

class LockNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(LockNames, AreTheNamesMinicomAndSer2netMake)
{
    EXPECT_EQ(lock_names(GetParam().path), GetParam().names);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LockNames, ::testing::Values(
    NamesCase{"a serial port", "/dev/ttyS0", {"ttyS0"}},
    NamesCase{"a USB adapter", "/dev/ttyUSB0", {"ttyUSB0"}},
    NamesCase{"a link below dev", "/dev/serial/by-id/usb-FTDI_TNC-if00-port0",
              {"serial_by-id_usb-FTDI_TNC-if00-port0"}},
    NamesCase{"a pseudo terminal", "/dev/pts/5", {"pts_5"}},
    NamesCase{"a link elsewhere", "/tmp/x/tnc", {"tnc", "_tmp_x_tnc"}},
    NamesCase{"a file in the root", "/tnc", {"tnc", "_tnc"}}
), CaseName{});
// clang-format on

// ---- the programs ----

// The program's path, looked for on PATH and in the system directories, where
// ser2net lives; "" when it is not installed.
std::string program(const std::string& name)
{
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

bool alive(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

// A program started in the background with no input and its output in a file; ended
// (TERM, then KILL) when the test is done with it. It has a process group of its own:
// picocom passes a TERM on to its whole group.
class Background {
public:
    Background(std::vector<std::string> args, const std::string& output)
    {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (!wait_until([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// True when the process `pid` has the file `path` open.
bool has_open(pid_t pid, const std::string& path)
{
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code e;
        if (fs::read_symlink(fd.path(), e) == target)
            return true;
    }
    return false;
}

class Locks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_FALSE(dir.path().empty());
        // The programs started here must not inherit the device from the test.
        fcntl(pty.master, F_SETFD, FD_CLOEXEC);
        fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
        if (lock_directory().empty())
            GTEST_SKIP() << "/var/lock cannot be written here";
        fs::create_symlink(pty.path, link);
    }

    void TearDown() override
    {
        // A program that was killed leaves its lock file behind.
        std::vector<std::string> names = lock_names(link);
        for (const std::string& n : lock_names(pty.path))
            names.push_back(n);
        for (const std::string& n : names) {
            const std::string file = "/var/lock/LCK.." + n;
            const std::string text = read_file(file);
            if (!text.empty() && !alive(std::atoi(text.c_str())))
                unlink(file.c_str());
        }
    }

    void need(const char* name)
    {
        if (program(name).empty())
            GTEST_SKIP() << name << " is not installed (scripts/test.sh installs it)";
    }

    std::string lock_file(const std::string& name) const { return "/var/lock/LCK.." + name; }

    // The device is ours while `hold` lives: an open line of the real driver.
    struct Held {
        RealDriver driver;
        bool open;
        std::string why;
        Held() : open(driver.open(0)), why(open ? "" : driver.open_error(0)) {}
    };

    // KORVELIN's refusal of the device while `pid`, named `name`, holds it.
    static std::string refusal(pid_t pid, const std::string& name, const std::string& lock_file = "")
    {
        return "in use by process " + std::to_string(pid) + " (" + name +
               (lock_file.empty() ? "" : ", lock file " + lock_file) + ")";
    }

    Pty pty;
    ScratchDir dir{"korvelin-locks"};
    // The link to the device, with a base name of its own: minicom names its lock
    // file after that alone.
    std::string link = dir.file("tnc-" + dir.path().substr(dir.path().rfind('-') + 1));
    ScopedEnv console{"FOSSIL_CONSOLE", "none"};
    ScopedEnv locks{"FOSSIL_LOCK_DIR", "/var/lock"};
    ScopedEnv com1{"FOSSIL_COM1", link};
};

TEST_F(Locks, KorvelinHoldsTheDeviceUnderEveryNameAndLetsGoOfThem)
{
    std::vector<std::string> files;
    for (const std::string& n : lock_names(link))
        files.push_back(lock_file(n));
    files.push_back(lock_file("pts_" + pty.path.substr(pty.path.rfind('/') + 1)));
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
    {
        Held held;
        ASSERT_TRUE(held.open) << held.why;
        for (const std::string& f : files)
            EXPECT_EQ(read_file(f), mine) << f;
    }
    for (const std::string& f : files)
        EXPECT_FALSE(fs::exists(f)) << f << " is left behind";
}

TEST_F(Locks, ALiveLockFileOfAnyNameRefusesAndLeavesNoneOfOurs)
{
    // Held under the device's own name only, by a program given another path to it.
    Background other({program("sleep"), "30"}, dir.file("sleep.out"));
    const std::string theirs = lock_file("pts_" + pty.path.substr(pty.path.rfind('/') + 1));
    ASSERT_TRUE(
        wait_until([&] { return read_file("/proc/" + std::to_string(other.pid()) + "/comm") == "sleep\n"; }, WAIT_MS));
    write_file(theirs, std::to_string(other.pid()) + "\n");
    {
        Held held;
        EXPECT_FALSE(held.open);
        EXPECT_EQ(held.why, refusal(other.pid(), "sleep", theirs));
    }
    for (const std::string& n : lock_names(link))
        EXPECT_FALSE(fs::exists(lock_file(n))) << n;
    EXPECT_EQ(read_file(theirs), std::to_string(other.pid()) + "\n");
    unlink(theirs.c_str());
}

TEST_F(Locks, Picocom)
{
    need("picocom");
    {
        Held held;
        ASSERT_TRUE(held.open) << held.why;
        for (const std::string& path : {link, pty.path}) {
            const Ran r = run_with_tmux_dir({"picocom", "--quiet", "--exit-after", "1000", path}, dir.path(), WAIT_MS);
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << path << ": " << r.out;
            EXPECT_NE(r.out.find("cannot lock"), std::string::npos) << path << ": " << r.out;
        }
    }

    Background picocom({program("picocom"), "--quiet", "--exit-after", "30000", pty.path}, dir.file("picocom.out"));
    ASSERT_GT(picocom.pid(), 0);
    Fd probe(::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(probe);
    EXPECT_TRUE(wait_until([&] { return flock_holder(probe.get()) == picocom.pid(); }, WAIT_MS))
        << "picocom never took the device: " << read_file(dir.file("picocom.out"));
    probe.reset();
    Held held;
    EXPECT_FALSE(held.open);
    EXPECT_EQ(held.why, refusal(picocom.pid(), "picocom"));
}

TEST_F(Locks, Minicom)
{
    need("minicom");
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    {
        Held held;
        ASSERT_TRUE(held.open) << held.why;
        // By the link, and by the device's own name.
        for (const std::string& path : {link, pty.path}) {
            // A server of its own each time: the last one may not have gone yet.
            TmuxSession tmux(dir.path(), path == link ? "by-link" : "by-device", "minicom", WAIT_MS);
            ASSERT_TRUE(
                succeeded(tmux.start("minicom -D '" + path + "'; echo $? > '" + dir.file("rc") + "'; sleep 30")));
            std::string rc;
            EXPECT_TRUE(wait_until([&] { return !(rc = read_file(dir.file("rc"))).empty(); }, WAIT_MS))
                << tmux.capture();
            EXPECT_EQ(rc, "1\n") << tmux.capture();
            EXPECT_NE(tmux.capture().find("Device " + path + " is locked."), std::string::npos) << tmux.capture();
            unlink(dir.file("rc").c_str());
        }
    }

    // Given the device's own name, minicom holds it; KORVELIN comes by the link.
    TmuxSession tmux(dir.path(), "holding", "minicom", WAIT_MS);
    ASSERT_TRUE(succeeded(tmux.start("exec minicom -D '" + pty.path + "'")));
    const std::string theirs = lock_file("pts_" + pty.path.substr(pty.path.rfind('/') + 1));
    std::string text;
    ASSERT_TRUE(wait_until([&] { return !(text = read_file(theirs)).empty(); }, WAIT_MS)) << tmux.capture();
    const pid_t minicom = std::atoi(text.c_str());
    EXPECT_EQ(std::to_string(minicom) + "\n", tmux.format("#{pane_pid}"));
    Held held;
    EXPECT_FALSE(held.open);
    EXPECT_EQ(held.why, refusal(minicom, "minicom", theirs));
}

TEST_F(Locks, Ser2net)
{
    need("ser2net");
    const std::string socket = dir.file("s2n");
    // clang-format off
    write_file(dir.file("ser2net.yaml"),
               "connection: &tnc\n"
               "  accepter: unix," + socket + "\n"
               "  connector: serialdev," + link + ",9600n81,local\n");
    // clang-format on
    // ser2net opens the device when a client comes.
    auto client = [&] {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket.c_str());
        if (!wait_until([&] { return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0; }, WAIT_MS))
            fd.reset();
        return fd;
    };
    const std::vector<std::string> ser2net{program("ser2net"), "-n", "-d", "-c", dir.file("ser2net.yaml")};
    {
        Held held;
        ASSERT_TRUE(held.open) << held.why;
        Background server(ser2net, dir.file("ser2net.out"));
        const Fd fd = client();
        ASSERT_TRUE(fd) << read_file(dir.file("ser2net.out"));
        const std::string told = peers::read_for(fd.get(), SIZE_MAX, 2000);
        EXPECT_NE(told.find("Device open failure"), std::string::npos) << told;
        EXPECT_FALSE(has_open(server.pid(), pty.path));
    }

    Background server(ser2net, dir.file("ser2net.out"));
    const Fd fd = client();
    ASSERT_TRUE(fd) << read_file(dir.file("ser2net.out"));
    const std::string theirs = lock_file(lock_names(link).back());
    ASSERT_TRUE(wait_until([&] { return has_open(server.pid(), pty.path) && fs::exists(theirs); }, WAIT_MS))
        << read_file(dir.file("ser2net.out"));
    {
        Held held;
        EXPECT_FALSE(held.open);
        EXPECT_EQ(held.why, refusal(server.pid(), "ser2net", theirs));
    }
}

}  // namespace
