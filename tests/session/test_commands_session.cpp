// Whole sessions of the korvelin binary in BBS mode: a caller played by the test on
// its own line, the TNC played by tncsim, and, where the sysop takes part, the local
// screen in a tmux pane. The caller's commands, the sysop's answer, the pre-empt and
// the chat, as the people at either end see them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "caller_end.h"
#include "case_names.h"
#include "scratch_dir.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

constexpr int WAIT_MS = 10000;  // the longest any one wait may take

const std::string HINTS = "\n\rTo return to the BBS press CTRL X at any CMD: prompt."
                          "\n\rYou can ONLY leave KORVELIN via CTRL X if NOT ***CONNECTED."
                          "\n\rCTRL I shows information.  Press ? for TNC help.\n\r";
const std::string GOODBYE = "\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r";

// The BBS's files for a listed caller, John Smith, W1ABC, at station N0CALL.
class Work : public ScratchDir {
public:
    Work() : ScratchDir("korvelin-commands")
    {
        write("CTDLDOOR.DAT", "John Smith\r\n");
        write("HAMUSERS.DAT", "N0CALL\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n");
    }
};

// --- sessions with no local screen: the caller on a socket passed as fd:N ---------

class CallerSession : public ::testing::Test {
protected:
    Work work;
    RecordingTnc tnc;  // tncsim with fast, fixed link times and its record of what it received
    Caller caller;

    void SetUp() override { ASSERT_GT(tnc.port(), 0) << "tncsim did not start"; }

    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start()
    {
        Fd ours;
        Fd theirs;
        ASSERT_TRUE(make_socket_pair(ours, theirs));
        constexpr int CALLER_FD = 5;
        const std::string out = work.file("stdout");
        const Fd output(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.env = door_run::door_environment({{"FOSSIL_CONSOLE", "none"},
                                                 {"FOSSIL_COM1", "fd:" + std::to_string(CALLER_FD)},
                                                 {"FOSSIL_COM2", "rfc2217://127.0.0.1:" + std::to_string(tnc.port())}});
        launch.dir = work.path();
        launch.out = output.get();
        launch.err = output.get();
        launch.pass = {{theirs.get(), CALLER_FD}};
        pid_ = harness::start(door_run::door_launch({"BBS=1", "TNC=2"}, std::move(launch)));
        ASSERT_GE(pid_, 0);
        theirs.reset();
        caller.attach(ours.release());
        // The session is open once the TNC has taken the caller's callsign.
        ASSERT_TRUE(caller.wait_for("MYCALL was NOCALL")) << shown(caller.all()) << read_file(out);
        ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
    }

    // The exit status once the program has ended, -1 when it does not end in time.
    int exit_status() { return harness::wait_exit(pid_, WAIT_MS); }

    // The caller leaves with CTRL X and Y; the session must end normally.
    void leave()
    {
        caller.type("\x18");
        ASSERT_TRUE(caller.wait_for("Are you sure? ")) << shown(caller.all());
        caller.type("y");
        ASSERT_TRUE(caller.wait_for("Y" + GOODBYE)) << shown(caller.all());
        EXPECT_EQ(exit_status(), 0) << read_file(work.file("stdout"));
        // The TNC has its station callsign back.
        EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, WAIT_MS))
            << shown(tnc.received());
    }

    pid_t pid_ = -1;
};

TEST_F(CallerSession, TheCallerAnswersNoThenLeavesWithCtrlX)
{
    start();
    const std::size_t before = tnc.received().size();

    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Exit the KORVELIN\n\rAre you sure? ")) << shown(caller.all());
    const std::size_t answer = caller.mark();
    caller.type("n");
    // N, a new line, and the TNC's fresh prompt through the relay.
    ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
    EXPECT_EQ(caller.since(answer).substr(0, 3), "N\n\r");
    EXPECT_EQ(tnc.received().substr(before), "\r");  // the CTRL X never reaches the TNC

    // The session goes on: what the caller types now is the TNC's.
    caller.type("mycall\r");
    ASSERT_TRUE(caller.wait_for("MYCALL W1ABC")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));

    leave();
    // Asked twice, once for each CTRL X.
    const std::string& all = caller.all();
    EXPECT_NE(all.find("Exit the KORVELIN"), all.rfind("Exit the KORVELIN"));
}

TEST_F(CallerSession, ConnectedTheCommandCharactersGoToTheRemoteStation)
{
    start();
    caller.type("C N0BBS\r");
    ASSERT_TRUE(caller.wait_for("*** CONNECTED to N0BBS")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("N0BBS> ")) << shown(caller.all());
    const std::size_t connected = caller.mark();
    const std::size_t before = tnc.received().size();

    // "?" is the mailbox's own help command: its answer shows that it got there.
    caller.type("?\r");
    ASSERT_TRUE(caller.wait_for("N0BBS commands:")) << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("N0BBS> "));
    caller.type("!\r");
    ASSERT_TRUE(caller.wait_for("Unknown command.")) << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("N0BBS> "));
    caller.type("\x18\r");
    ASSERT_TRUE(caller.wait_for("Unknown command.")) << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("N0BBS> "));

    EXPECT_EQ(tnc.received().substr(before), "?\r!\r\x18\r");
    const std::string talk = caller.since(connected);
    EXPECT_EQ(talk.find("Exit the KORVELIN"), std::string::npos) << shown(talk);
    EXPECT_EQ(talk.find("Help file not found"), std::string::npos) << shown(talk);
    EXPECT_EQ(talk.find("log file request"), std::string::npos) << shown(talk);

    // Off the air they are commands again.
    caller.type("B\r");
    ASSERT_TRUE(caller.wait_for("*** DISCONNECTED")) << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("cmd:"));
    ASSERT_TRUE(wait_until([&] { return tnc.received().ends_with("B\r"); }, WAIT_MS));
    leave();
}

TEST_F(CallerSession, ATabFromTheCallerNeverReachesTheTnc)
{
    work.write("tnc-help.txt", "Type C and a callsign to connect.\r\n");
    start();
    const std::size_t before = tnc.received().size();

    caller.type("\t");
    ASSERT_TRUE(caller.wait_for("Information request\n\rType C and a callsign to connect.\n\r\n\r"))
        << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());  // off the air: a fresh prompt
    EXPECT_EQ(tnc.received().substr(before), "\r");

    caller.type("C N0BBS\r");
    ASSERT_TRUE(caller.wait_for("N0BBS> ")) << shown(caller.all());
    const std::size_t on_air = tnc.received().size();
    const std::size_t connected = caller.mark();
    caller.type("\tL\r");
    ASSERT_TRUE(caller.wait_for("Information request\n\rType C and a callsign to connect.\n\r\n\r"))
        << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("Msg#")) << shown(caller.since(connected));
    ASSERT_TRUE(caller.wait_for("N0BBS> "));
    // Connected, not even the carriage return goes: only what the caller typed after the tab.
    EXPECT_EQ(tnc.received().substr(on_air), "L\r");
    EXPECT_EQ(tnc.received().find('\t'), std::string::npos);

    caller.type("B\r");
    ASSERT_TRUE(caller.wait_for("cmd:"));
    leave();
}

TEST_F(CallerSession, TheHelpAndLogTextsOffTheAir)
{
    start();
    caller.type("?");
    ASSERT_TRUE(caller.wait_for("?\n\r\n\rHelp file not found.\n\r" + HINTS)) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));
    caller.type("!");
    // The log holds this session's own line, written when it began.
    ASSERT_TRUE(caller.wait_for("log file request\n\r")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("John Smith [W1ABC]")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));
    leave();
}

// --- sessions with the sysop at the local screen, in tmux -------------------------

// The caller reaches KORVELIN over TCP here: the program in the pane is started by
// tmux, not by the test, so it cannot be handed a descriptor.
class SysopSession : public ::testing::Test {
protected:
    Work work;
    RecordingTnc tnc;  // tncsim with fast, fixed link times and its record of what it received
    Caller caller;

    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
        ASSERT_GT(tnc.port(), 0) << "tncsim did not start";
    }

    void TearDown() override
    {
        tmux_.kill();
        listener_.reset();
    }

    void start()
    {
        uint16_t caller_port = 0;
        listener_ = listen_loopback(caller_port, 1);
        ASSERT_TRUE(listener_);

        const std::string command = "cd '" + work.path() + "' && env -u FOSSIL_CONSOLE TERM=screen-256color" +
                                    " FOSSIL_COM1=tcp://127.0.0.1:" + std::to_string(caller_port) +
                                    " FOSSIL_COM2=rfc2217://127.0.0.1:" + std::to_string(tnc.port()) + " " +
                                    KORVELIN_BINARY + " BBS=1 TNC=2 2> stderr; echo $? > rc; exec sleep 120";
        Ran r = tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;

        pollfd p{listener_.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1) << "KORVELIN never called the caller's line\n" << screen();
        Fd fd = accept_from(listener_.get());
        ASSERT_TRUE(fd);
        caller.attach(fd.release());
        ASSERT_TRUE(caller.wait_for("MYCALL was NOCALL")) << shown(caller.all()) << screen();
        ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
        ASSERT_TRUE(wait_until([&] { return screen().find("cmd:") != std::string::npos; }, WAIT_MS)) << screen();
    }

    void keys(std::vector<std::string> k) { tmux_.keys(std::move(k)); }

    std::string screen() { return tmux_.capture(); }

    bool screen_shows(const std::string& text)
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, WAIT_MS);
    }

    int exit_status()
    {
        std::string rc;
        wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, WAIT_MS);
        return rc.empty() ? -1 : std::atoi(rc.c_str());
    }

    // The server lives in the test's own directory (TMUX_TMPDIR), so one name will do.
    TmuxSession tmux_{work.path(), "korvelin", "sysop", WAIT_MS};
    Fd listener_;
};

TEST_F(SysopSession, TheSysopAnswersTheCallersQuestion)
{
    start();
    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Are you sure? ")) << shown(caller.all());
    ASSERT_TRUE(screen_shows("Are you sure?")) << screen();
    keys({"n"});
    ASSERT_TRUE(caller.wait_for("N\n\r")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
    EXPECT_TRUE(screen_shows("Are you sure? N")) << screen();

    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Are you sure? ")) << shown(caller.all());
    keys({"Enter"});  // anything but N is yes, from the sysop as from the caller
    ASSERT_TRUE(caller.wait_for("Y" + GOODBYE)) << shown(caller.all());
    EXPECT_EQ(exit_status(), 0) << read_file(work.file("stderr"));
}

struct PreEmptCase {
    const char* name;
    const char* key;  // tmux's name for it
    bool file_present;
};

void PrintTo(const PreEmptCase& c, std::ostream* os)
{
    *os << c.name;
}

class SysopPreEmpts : public SysopSession, public ::testing::WithParamInterface<PreEmptCase> {};

TEST_P(SysopPreEmpts, TheCallerIsToldAndTheSessionEnds)
{
    const PreEmptCase& c = GetParam();
    if (c.file_present)
        work.write("pre-empt.txt", "The sysop needs the radio now.\r\nPlease call again later.\r\n");
    start();
    const std::size_t before = caller.mark();

    keys({c.key});
    ASSERT_TRUE(screen_shows("Exit KORVELIN.  Are you sure? <y/[n]>")) << screen();
    keys({"n"});  // first thought better of
    ASSERT_TRUE(screen_shows("<y/[n]> n")) << screen();
    keys({c.key});
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string s = screen();
            return s.find("<y/[n]>") != s.rfind("<y/[n]>");
        },
        WAIT_MS))
        << screen();
    keys({"y"});

    const std::string told = c.file_present ? "The sysop needs the radio now.\n\rPlease call again later.\n\r\n\r"
                                            : "\n\r\n\r *** Your TNC session is being terminated by the Sysop.\n\r";
    ASSERT_TRUE(caller.wait_for(told + GOODBYE)) << shown(caller.all());
    // The question was the sysop's alone; the caller only hears the outcome.
    EXPECT_EQ(caller.since(before), told + GOODBYE);
    EXPECT_EQ(exit_status(), 0) << read_file(work.file("stderr"));
    EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, WAIT_MS))
        << shown(tnc.received());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SysopPreEmpts, ::testing::Values(
    PreEmptCase{"CtrlDWithText", "C-d", true},
    PreEmptCase{"CtrlKWithoutText", "C-k", false}
), CaseName{});
// clang-format on

// The sysop pre-empts a caller who is on the air: the TNC is taken off the air and
// back to command mode before it gets the station's callsign, which would otherwise go
// over the air as text.
TEST_F(SysopSession, APreEmptOnTheAirClearsTheLinkBeforeTheCallsign)
{
    start();
    caller.type("C N0BBS\r");
    ASSERT_TRUE(caller.wait_for("N0BBS> ")) << shown(caller.all());
    const std::size_t from = tnc.record().size();
    keys({"C-k"});
    ASSERT_TRUE(screen_shows("Exit KORVELIN.  Are you sure? <y/[n]>")) << screen();
    keys({"y"});
    ASSERT_TRUE(caller.wait_for(GOODBYE)) << shown(caller.all());
    EXPECT_EQ(exit_status(), 0) << read_file(work.file("stderr"));
    EXPECT_TRUE(tnc.handed_back(from, "N0CALL", TncLink::cleared));
    EXPECT_TRUE(tnc.left("N0CALL", "DISCONNECTED"));
}

// A caller holds the line with XOFF while the TNC talks: the sysop's keys are still
// served (ESC, then CTRL K), and the pre-empt drops what the caller had not taken and
// reaches the caller, whose XOFF holds the end up no more.
TEST_F(SysopSession, ACallersXoffDoesNotKeepTheSysopFromPreEmpting)
{
    start();
    caller.type("\x13");
    caller.take_for(300);  // the XOFF taken
    const std::size_t before = caller.mark();
    tnc.control("raw " + std::string(300, 'x') + "\\r\\n");
    caller.take_for(500);
    keys({"Escape"});
    keys({"C-k"});
    ASSERT_TRUE(screen_shows("ENTERING chat mode.")) << screen();
    ASSERT_TRUE(screen_shows("Exit KORVELIN.  Are you sure? <y/[n]>")) << screen();
    keys({"y"});
    const std::string told = "\n\r\n\r *** Your TNC session is being terminated by the Sysop.\n\r";
    ASSERT_TRUE(caller.wait_for(told + GOODBYE)) << shown(caller.since(before));
    EXPECT_EQ(caller.since(before).find(std::string(300, 'x')), std::string::npos)
        << "the caller's XOFF was not kept: " << shown(caller.since(before));
    EXPECT_EQ(exit_status(), 0) << read_file(work.file("stderr"));
    EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, WAIT_MS))
        << shown(tnc.received());
}

TEST_F(SysopSession, AChatHoldsTheTncAndDeliversItsOutputAfterwards)
{
    start();
    const std::size_t sent_before = tnc.received().size();

    keys({"Escape"});
    ASSERT_TRUE(caller.wait_for("\n\rENTERING chat mode.\n\rGreetings, W1ABC, DE N0CALL\n\r\n\r>"))
        << shown(caller.all());
    ASSERT_TRUE(screen_shows("Greetings, W1ABC, DE N0CALL")) << screen();

    // The TNC speaks during the chat: it must wait.
    tnc.control("raw held one\\r\\n");
    tnc.control("raw held two\\r\\n");

    caller.type("hello sysop?!\r");
    ASSERT_TRUE(caller.wait_for("hello sysop?!\n\r>")) << shown(caller.all());
    keys({"-l", "hi there"});
    keys({"Enter"});
    ASSERT_TRUE(caller.wait_for("hi there\r\n\r>")) << shown(caller.all());
    ASSERT_TRUE(screen_shows(">hi there")) << screen();
    EXPECT_TRUE(screen_shows("hello sysop?!")) << screen();

    // Time enough for the TNC's text to reach the program, which must sit on it.
    caller.take_for(300);
    EXPECT_EQ(caller.all().find("held"), std::string::npos) << shown(caller.all());
    EXPECT_EQ(screen().find("held"), std::string::npos) << screen();

    const std::size_t leaving = caller.mark();
    keys({"Escape"});
    ASSERT_TRUE(caller.wait_for("\n\rW1ABC, 73 DE N0CALL\n\rLEAVING chat mode.\n\r")) << shown(caller.all());
    // Then what the TNC said meanwhile, in order, and the prompt for the CR sent on leaving.
    ASSERT_TRUE(caller.wait_for("held one\r\nheld two\r\n")) << shown(caller.since(leaving));
    ASSERT_TRUE(caller.wait_for("\r\ncmd:")) << shown(caller.since(leaving));
    EXPECT_EQ(caller.since(leaving), "\n\rW1ABC, 73 DE N0CALL\n\rLEAVING chat mode.\n\r"
                                     "held one\r\nheld two\r\n"
                                     "\r\ncmd:");
    EXPECT_TRUE(screen_shows("held two")) << screen();

    // Nothing of the chat went to the TNC: only the carriage return on leaving.
    EXPECT_EQ(tnc.received().substr(sent_before), "\r");

    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Are you sure? "));
    caller.type("y");
    ASSERT_TRUE(caller.wait_for(GOODBYE)) << shown(caller.all());
    EXPECT_EQ(exit_status(), 0) << read_file(work.file("stderr"));
}

// --- the example files as they ship ------------------------------------------------

// The examples/ directory as the door's directory: the caller that its DORINFO1.DEF
// names is listed in its HAMUSERS.DAT, and its texts reach the caller whole.
class ExampleFiles : public CallerSession {
protected:
    void SetUp() override
    {
        CallerSession::SetUp();
        std::filesystem::remove(work.file("CTDLDOOR.DAT"));  // it would win over DORINFO1.DEF
        for (const auto& entry : std::filesystem::directory_iterator(KORVELIN_SOURCE_DIR "/examples"))
            std::filesystem::copy_file(entry.path(), work.file(entry.path().filename().string()),
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // A text file as the caller gets it: carriage returns dropped, a carriage return
    // after every line feed, and the closing line end.
    std::string as_sent(std::string_view name) const
    {
        std::string out;
        for (char c : read_file(work.file(name))) {
            if (c == '\r')
                continue;
            out += c;
            if (c == '\n')
                out += '\r';
        }
        return out + "\n\r";
    }
};

TEST_F(ExampleFiles, TheListedCallerWorksTheTncAndGetsTheTexts)
{
    for (const char* name : {"tnc-help.txt", "commands.txt", "apply.txt", "pre-empt.txt"}) {
        std::istringstream lines(read_file(work.file(name)));
        std::string line;
        while (std::getline(lines, line))  // an 80-column terminal must not wrap them
            EXPECT_LE(line.size(), 79u) << name << ": " << line;
    }
    start();
    EXPECT_NE(tnc.received().find("mycall W1ABC\r"), std::string::npos) << shown(tnc.received());

    caller.type("?");
    ASSERT_TRUE(caller.wait_for("?\n\r" + as_sent("commands.txt"))) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));
    caller.type("\t");
    ASSERT_TRUE(caller.wait_for("Information request\n\r" + as_sent("tnc-help.txt"))) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));
    EXPECT_EQ(caller.all().find("not found"), std::string::npos) << shown(caller.all());
    leave();
}

}  // namespace
