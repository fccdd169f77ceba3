// What another local user, or a BBS gone wrong, leaves where the door reads, in whole
// runs of the korvelin binary: something that is no lock file where a device's lock
// file goes, in a lock directory anyone may write (a FIFO that would hold an open for
// good, a link); a door file or HAMUSERS.DAT with a line of megabytes. What must hold:
// the door takes such a lock for one held by an unknown program and refuses the
// device at once, touching nothing of it; the memory of a run does not grow with the
// length of a line, and every value read is its line cut to its field as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../platform/helpers/line_peers.h"
#include "case_names.h"
#include "door_run.h"
#include "process_resources.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"

namespace {

namespace fs = std::filesystem;

// ---- a lock file that is no file ----

// The user nobody: the lock directory's other user, when the test may give it files.
constexpr uid_t OTHER_USER = 65534;

// What another user may put where the device's lock file goes, `at`; `dir` is a
// place of the test's own for what a link leads to.
struct NoLockFile {
    const char* name;
    void (*make)(const std::string& at, const ScratchDir& dir);
};

void other_users(const std::string& path)
{
    if (::geteuid() == 0 && ::lchown(path.c_str(), OTHER_USER, OTHER_USER) != 0)
        ADD_FAILURE() << "cannot give " << path << " to another user";
}

const NoLockFile NO_LOCK_FILES[] = {
    {"a FIFO",
     [](const std::string& at, const ScratchDir&) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
         other_users(at);
     }},
    {"a link to a FIFO",
     [](const std::string& at, const ScratchDir& dir) {
         ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
         fs::create_symlink(dir.file("fifo"), at);
         other_users(at);
     }},
    {"a link to a lock file of a live process",
     [](const std::string& at, const ScratchDir& dir) {
         dir.write("held", "         1\n");
         fs::create_symlink(dir.file("held"), at);
         other_users(at);
     }},
    {"a directory",
     [](const std::string& at, const ScratchDir&) {
         fs::create_directory(at);
         other_users(at);
     }},
    {"a socket",
     [](const std::string& at, const ScratchDir&) {
         const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un sa{};
         sa.sun_family = AF_UNIX;
         std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", at.c_str());
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
         other_users(at);
     }},
};

class LockFileThatIsNoFile : public ::testing::TestWithParam<NoLockFile> {};

// korvelin LOCAL TNC=1 with the TNC on a pseudo-terminal reached by a link, as a USB
// adapter is by its by-id name, and the lock directory world-writable, as /var/lock is.
TEST_P(LockFileThatIsNoFile, IsALockOfAnUnknownProgramAndTheDoorRefusesAtOnce)
{
    ScratchDir work{"korvelin-hostile-lock"};
    ScratchDir elsewhere{"korvelin-hostile-lock-target"};
    peers::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    const std::string locks = work.file("LOCKS");
    fs::create_directory(locks);
    fs::permissions(locks, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(work.file("LINKDIR"));
    const std::string device = work.file("LINKDIR/ttyLK");
    fs::create_symlink(pty.path, device);
    const std::string lock = locks + "/LCK..ttyLK";
    GetParam().make(lock, elsewhere);
    const auto before = fs::symlink_status(lock).type();

    DoorRun run(work.path(), {"LOCAL", "TNC=1", "MYCALL=N0CALL"}, {{"FOSSIL_LOCK_DIR", locks}, {"FOSSIL_COM1", device}},
                CallerLine::none);
    EXPECT_EQ(run.finish(), EXIT_STARTUP) << "the door did not end by itself" << run.out() << run.err();
    EXPECT_EQ(run.out(), "\nCannot open COM1 (" + device + "): in use by an unknown program (lock file " + lock +
                             " is no regular file)\n")
        << run.err();
    // What was there is left as it was, and none of the door's lock files stays.
    EXPECT_EQ(fs::symlink_status(lock).type(), before);
    for (const fs::directory_entry& e : fs::directory_iterator(locks))
        EXPECT_EQ(e.path().string(), lock) << "left behind";
    EXPECT_EQ(peers::read_for(pty.master, SIZE_MAX, 0), "") << "the TNC was sent something";
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileThatIsNoFile, ::testing::ValuesIn(NO_LOCK_FILES), CaseName{});

// ---- a line of megabytes ----

// A line this long in the door file and in HAMUSERS.DAT: the reader keeps a few
// kilobytes of any line, so the run may not grow by more than a small part of it.
constexpr std::size_t LONG_LINE = 16 * 1024 * 1024;
constexpr long long GROWTH_KB = 4 * 1024;

struct SessionRun {
    long long peak_kb = -1;  // the most the door was resident, while its session ran
    std::string caller;      // what the caller saw
    std::string log;         // tnc.log
    int code = -1;
};

// A whole BBS session of John Smith on the TNC emulator, with the door files given:
// the caller waits for the relay, leaves with CTRL X, and the run ends.
SessionRun run_session(const std::string& dorinfo, const std::string& users)
{
    ScratchDir dir{"korvelin-hostile-lines"};
    dir.write("DORINFO1.DEF", dorinfo);
    dir.write("HAMUSERS.DAT", users);
    RecordingTnc tnc;
    DoorRun run(dir.path(), {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", "rfc2217://127.0.0.1:" + std::to_string(tnc.port())}},
                CallerLine::fd);
    SessionRun r;
    if (relay_running(run, "W1ABC")) {
        r.peak_kb = process_status_kb(run.pid(), "VmHWM");
        run.type("\x18");
        if (run.wait_text("Are you sure? "))
            run.type("y");
    }
    r.code = run.finish();
    r.caller = run.caller();
    r.log = read_file(dir.file("tnc.log"));
    return r;
}

std::string dorinfo(const std::string& bbs_name, const std::string& first)
{
    return bbs_name + "\r\nCOM1\r\n2400\r\n0\r\nSYSOP\r\nX\r\n" + first + "\r\nSmith\r\n";
}

// The BBS's name on DORINFO1.DEF's line 1, and a listed name in HAMUSERS.DAT, each of
// 16 MB: the door grows by no more than with short lines, and reads the caller's name
// and callsign as it would without them.
TEST(HostileFiles, ALineOfMegabytesCostsTheDoorNoMemory)
{
    const SessionRun plain = run_session(dorinfo("BBS", "John"), "K9STN\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n");
    ASSERT_EQ(plain.code, EXIT_NORMAL) << shown(plain.caller) << plain.peak_kb;
    ASSERT_GT(plain.peak_kb, 0);

    const std::string huge(LONG_LINE, 'B');
    const SessionRun long_lines =
        run_session(dorinfo(huge, "John"), "K9STN\r\n" + huge + "\r\nW9XXX\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n");
    ASSERT_EQ(long_lines.code, EXIT_NORMAL) << shown(long_lines.caller.substr(0, 2000));
    ::testing::Test::RecordProperty("peak_kb_short_lines", std::to_string(plain.peak_kb));
    ::testing::Test::RecordProperty("peak_kb_long_lines", std::to_string(long_lines.peak_kb));
    EXPECT_LT(long_lines.peak_kb - plain.peak_kb, GROWTH_KB)
        << "resident at most " << long_lines.peak_kb << " kB with the long lines, " << plain.peak_kb << " kB without";
    EXPECT_NE(long_lines.log.find("John Smith [W1ABC]"), std::string::npos) << long_lines.log;
}

}  // namespace
