// Twenty BBS nodes ending sessions at once: twenty processes, started together, each
// appending fifty session lines to the one tnc.log through the session log's own
// writer, with the longest name and callsign a line can hold. What must hold: the log
// has exactly the thousand lines, each whole (no line cut into or run into another),
// each session's once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/session_log.h"
#include "fake_driver.h"
#include "files.h"
#include "platform/posix/fd.h"
#include "scratch_dir.h"
#include "session/session.h"

namespace {

constexpr int PROCESSES = 20;
constexpr int SESSIONS = 50;

std::string two_digits(int n)
{
    return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// A name of the full 39 characters and a callsign of the full 11, both telling which
// process and which of its sessions wrote the line.
std::string name_of(int process, int n)
{
    std::string name = "Node " + two_digits(process) + " session " + two_digits(n) + " Appleseed-Smithson";
    name.resize(NAME_SIZE - 1, '.');
    return name;
}

std::string call_of(int process, int n)
{
    std::string call = "W";  // appended: "W" + std::string is a -Wrestrict false alarm of GCC 12 -O3
    call += two_digits(process);
    call += 'X';
    call += two_digits(n);
    call += "ABCD";
    return call;
}

// One node: waits for the start, then ends its sessions one after another.
[[noreturn]] void node(int process, int start_fd)
{
    char go = 0;
    const ssize_t got = ::read(start_fd, &go, 1);
    (void)got;
    FakeDriver fake;
    for (int n = 0; n < SESSIONS; ++n) {
        session = Session{};
        session.logon_date = {.year = 1992, .day = 3, .month = 7};
        session.logon_time = {.minute = 5, .hour = 14, .hundredths = 0, .second = 0};
        set_field(session.user_name, name_of(process, n).c_str());
        set_field(session.caller_call, call_of(process, n).c_str());
        write_session_log();
    }
    ::_exit(0);
}

TEST(LogAppends, TwentyProcessesFiftySessionsEachGiveAThousandWholeLines)
{
    ScratchCwd dir("korvelin-log-appends");
    Pipe start;
    ASSERT_TRUE(make_pipe(start, 0));
    std::vector<pid_t> nodes;
    for (int p = 0; p < PROCESSES; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            start.write.reset();
            node(p, start.read.get());
        }
        nodes.push_back(pid);
    }
    start.read.reset();
    start.write.reset();  // all start at once
    for (pid_t pid : nodes) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << pid << " status " << status;
    }

    const std::string log = read_file("tnc.log");
    std::map<std::string, int> seen;
    std::istringstream in(log);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << "line " << lines << " is cut: " << line;
        line.pop_back();
        ASSERT_EQ(line.rfind("  7/03/92  14:05  ", 0), 0u) << "line " << lines << ": " << line;
        ++seen[line.substr(18)];
    }
    EXPECT_EQ(lines, PROCESSES * SESSIONS);
    EXPECT_FALSE(log.empty() || log.back() != '\n') << "the log does not end with a whole line";
    for (int p = 0; p < PROCESSES; ++p)
        for (int n = 0; n < SESSIONS; ++n) {
            const std::string rest = name_of(p, n) + " [" + call_of(p, n) + "]";
            EXPECT_EQ(seen[rest], 1) << rest;
        }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(PROCESSES * SESSIONS));
}

}  // namespace
