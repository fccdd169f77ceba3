// scripts/bbs-demo.sh as the README has a newcomer try it: the demo in one tmux window
// (the sysop's screen, attached to the door's console socket), the plain Linux `telnet`
// client in another (the caller). What the caller types shows once, Enter gives no
// blank line, and nothing of the client's Telnet shows on either screen; the sysop's
// terminal is told when the session ends; the demo keeps its files and says where.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/helpers/line_peers.h"
#include "scratch_dir.h"
#include "text.h"
#include "tmux_session.h"
#include "waits.h"

namespace {

constexpr int WAIT_MS = 15000;  // the longest any one wait may take (the demo starts tncsim)

bool on_path(const std::string& program)
{
    return succeeded(run_with_tmux_dir({"sh", "-c", "command -v " + program}, "/tmp", 5000));
}

// The rows of a pane, without their trailing blanks.
std::vector<std::string> rows_of(const std::string& pane)
{
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < pane.size()) {
        std::size_t end = pane.find('\n', at);
        if (end == std::string::npos)
            end = pane.size();
        std::string row = pane.substr(at, end - at);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

// The index of the first row equal to `text`, or -1.
long row_index(const std::vector<std::string>& rows, const std::string& text)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == text)
            return static_cast<long>(i);
    return -1;
}

class BbsDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"tmux", "telnet", "socat"})
            if (!on_path(program))
                GTEST_SKIP() << program << " is not installed (scripts/test.sh installs it)";
    }
    void TearDown() override { tmux_.kill(); }

    std::string pane(int window)
    {
        return tmux_.tmux({"capture-pane", "-p", "-t", "demo:" + std::to_string(window)}).out;
    }

    bool pane_shows(int window, const std::string& text)
    {
        return wait_until([&] { return pane(window).find(text) != std::string::npos; }, WAIT_MS);
    }

    void type(const std::vector<std::string>& keys, int window = 1)
    {
        std::vector<std::string> k{"send-keys", "-t", "demo:" + std::to_string(window)};
        k.insert(k.end(), keys.begin(), keys.end());
        const Ran r = tmux_.tmux(k);
        EXPECT_TRUE(succeeded(r)) << r.out;
    }

    // The demo in window 0, listening on `port`, with `options` before its arguments.
    void start_demo(const std::string& port, const std::string& options = "")
    {
        const std::string demo = "cd '" KORVELIN_SOURCE_DIR "' && TMPDIR='" + tmp_.path() +
                                 "' KORVELIN_BINARY='" KORVELIN_BINARY "' TNCSIM_BINARY='" TNCSIM_BINARY
                                 "' scripts/bbs-demo.sh " +
                                 options + "unused " + port + "; exec sleep 120";
        const Ran started = tmux_.start(demo);
        ASSERT_TRUE(succeeded(started)) << started.out;
        ASSERT_TRUE(pane_shows(0, "telnet 127.0.0.1 " + port)) << pane(0);
    }

    // The one scratch directory the demo kept.
    std::filesystem::path kept()
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            if (entry.path().filename().string().rfind("korvelin-bbs.", 0) == 0)
                found.push_back(entry.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::filesystem::path(tmp_.path()) : found[0];
    }

    ScratchDir tmp_{"korvelin-bbs-demo"};  // the demo's TMPDIR, and tmux's
    TmuxSession tmux_{tmp_.path(), "demo", "demo", WAIT_MS};
};

TEST_F(BbsDemo, APlainTelnetClientGetsOneEchoPerKeyAndNoBlankLines)
{
    const std::string port = std::to_string(peers::unused_port());
    start_demo(port);
    if (HasFatalFailure())
        return;

    const Ran client = tmux_.tmux({"new-window", "-t", "demo", "telnet 127.0.0.1 " + port + "; exec sleep 120"});
    ASSERT_TRUE(succeeded(client)) << client.out;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string p = pane(1);
            const std::size_t at = p.find("MYCALL was NOCALL");
            return at != std::string::npos && p.find("cmd:", at) != std::string::npos;
        },
        WAIT_MS))
        << pane(1) << pane(0);

    type({"-l", "mycall"});
    type({"Enter"});
    ASSERT_TRUE(pane_shows(1, "MYCALL W1ABC")) << pane(1);

    // The caller and the sysop see the same lines: the command typed once, the TNC's
    // answer on the very next line, the prompt after it.
    for (int window : {1, 0}) {
        SCOPED_TRACE(window == 1 ? "the caller's telnet" : "the sysop's screen");
        ASSERT_TRUE(wait_until(
            [&] {
                const std::vector<std::string> rows = rows_of(pane(window));
                const long at = row_index(rows, "cmd:mycall");
                return at >= 0 && static_cast<std::size_t>(at + 2) < rows.size() && rows[at + 1] == "MYCALL W1ABC" &&
                       rows[at + 2] == "cmd:";
            },
            WAIT_MS))
            << pane(window);
        const std::string shown_text = pane(window);
        EXPECT_EQ(shown_text.find("mmyy"), std::string::npos) << shown_text;
        EXPECT_EQ(shown_text.find("?EH"), std::string::npos) << shown_text;
        EXPECT_EQ(count_of(shown_text, "MYCALL W1ABC"), 1) << shown_text;
    }

    // The caller leaves; the demo waits for the next, until the sysop ends it.
    type({"C-x"});
    ASSERT_TRUE(pane_shows(1, "Are you sure?")) << pane(1);
    type({"y"});
    ASSERT_TRUE(pane_shows(1, "Connection closed by foreign host.")) << pane(1);
    ASSERT_TRUE(pane_shows(0, "has ended.")) << pane(0);
    ASSERT_TRUE(pane_shows(0, "waiting for the next caller")) << pane(0);
    tmux_.tmux({"send-keys", "-t", "demo:0", "C-c"});
    ASSERT_TRUE(pane_shows(0, "bbs-demo.sh: the demo's files")) << pane(0);

    // The scratch directory stays, with this session's log line and the door file.
    const std::filesystem::path dir = kept();
    EXPECT_NE(read_file(dir / "tnc.log").find("JOHN SMITH [W1ABC]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "node1" / "DORINFO1.DEF"));
}

// Two nodes (--nodes 2, one tncsim with a TNC for each): two callers at once, each on
// a node of its own under their own callsign, JOHN SMITH on node 1 and MARY JONES on
// node 2.
TEST_F(BbsDemo, TwoNodesTakeTwoCallersAtOnce)
{
    const std::string port = std::to_string(peers::unused_port());
    start_demo(port, "--nodes 2 ");
    if (HasFatalFailure())
        return;
    for (int caller = 1; caller <= 2; ++caller) {
        const Ran client = tmux_.tmux({"new-window", "-t", "demo", "telnet 127.0.0.1 " + port + "; exec sleep 120"});
        ASSERT_TRUE(succeeded(client)) << client.out;
        ASSERT_TRUE(pane_shows(caller, "MYCALL was NOCALL")) << pane(caller);
    }
    const char* calls[] = {"W1ABC", "K2XYZ"};
    for (int caller = 1; caller <= 2; ++caller) {
        type({"-l", "C N0BBS"}, caller);
        type({"Enter"}, caller);
    }
    for (int caller = 1; caller <= 2; ++caller) {
        const std::string other = calls[2 - caller];
        ASSERT_TRUE(pane_shows(caller, std::string("Hello ") + calls[caller - 1] + ", welcome")) << pane(caller);
        EXPECT_EQ(pane(caller).find(other), std::string::npos) << pane(caller);
    }
    for (int caller = 1; caller <= 2; ++caller) {
        type({"-l", "B"}, caller);
        type({"Enter"}, caller);
        ASSERT_TRUE(pane_shows(caller, "DISCONNECTED")) << pane(caller);
        type({"C-x"}, caller);
        ASSERT_TRUE(pane_shows(caller, "Are you sure?")) << pane(caller);
        type({"y"}, caller);
        ASSERT_TRUE(pane_shows(caller, "Connection closed by foreign host.")) << pane(caller);
    }
    tmux_.tmux({"send-keys", "-t", "demo:0", "C-c"});
    ASSERT_TRUE(pane_shows(0, "bbs-demo.sh: the demo's files")) << pane(0);
    const std::string log = read_file(kept() / "tnc.log");
    EXPECT_NE(log.find("JOHN SMITH [W1ABC]"), std::string::npos) << log;
    EXPECT_NE(log.find("MARY JONES [K2XYZ]"), std::string::npos) << log;
}

}  // namespace
