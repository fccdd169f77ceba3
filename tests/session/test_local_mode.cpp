// Whole local-mode sessions of the korvelin binary as the sysop sees them: the local
// screen in a tmux pane, the TNC played by tncsim over RFC 2217. The ASCII send under
// XON/XOFF, its counts, the lost link and the ESC stop; the capture files byte for byte
// and a capture onto a full disk; the command list, the file read and the shell.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

constexpr int WAIT_MS = 20000;  // the longest any one wait may take

// The sysop at the local screen: korvelin LOCAL TNC=1 in an 80 by 25 tmux pane, with
// the TNC on COM1.
class LocalSession : public ::testing::Test {
protected:
    ScratchDir work{"korvelin-local"};  // the sysop's: the files to send and read, the captures
    // The server lives in the test's own directory (TMUX_TMPDIR): one name will do.
    TmuxSession tmux_{work.path(), "korvelin-local", "sysop", 5000};
    std::unique_ptr<RecordingTnc> tnc;  // with its record, and control on its standard input

    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
    }

    // A sanitizer build says what it found on the program's standard error.
    void TearDown() override { tmux_.kill_and_check(work.file("stderr")); }

    // Starts tncsim with these options and KORVELIN against it; returns at the TNC's
    // prompt. With `file_limit`, no file the door writes grows past 512 bytes, and a
    // write past that fails, as on a disk that has filled (the signal for it ignored).
    void start(std::vector<std::string> tnc_options = {}, bool file_limit = false)
    {
        launch(std::move(tnc_options), file_limit);
        // The introduction stands for three seconds, then the relay screen and the prompt.
        ASSERT_TRUE(wait_until([&] { return relay_screen(); }, WAIT_MS)) << screen() << read_file(work.file("stderr"));
    }

    bool relay_screen()
    {
        const std::string s = screen();
        return s.rfind(" KORVELIN V1.05", 0) == 0 && s.find("MYCALL was NOCALL") != std::string::npos &&
               s.find("cmd:") != std::string::npos;
    }

    // Starts tncsim with these options and KORVELIN against it, in the pane.
    void launch(std::vector<std::string> tnc_options = {}, bool file_limit = false)
    {
        tnc = std::make_unique<RecordingTnc>(std::move(tnc_options));
        ASSERT_GT(tnc->port(), 0) << "tncsim did not start";
        // sh's ulimit counts blocks of 512 bytes, as POSIX has it (bash outside its
        // POSIX mode counts 1024).
        const std::string limit = file_limit ? "sh -c 'trap \"\" XFSZ; ulimit -f 1; exec \"$0\" \"$@\"' " : "";
        const std::string command =
            "cd '" + work.path() + "' && env -u COMSPEC -u FOSSIL_CONSOLE TERM=screen-256color" +
            " SHELL=/bin/sh PS1='lmshell$ ' FOSSIL_COM1=rfc2217://127.0.0.1:" + std::to_string(tnc->port()) + " " +
            limit + KORVELIN_BINARY + " LOCAL TNC=1 MYCALL=N0CALL 2> stderr; echo $? > rc; exec sleep 300";
        Ran r = tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;
    }

    void keys(std::vector<std::string> k) { tmux_.keys(std::move(k)); }
    void type(const std::string& text) { keys({"-l", text}); }
    void enter(const std::string& text)
    {
        if (!text.empty())
            type(text);
        keys({"Enter"});
    }

    std::string screen() { return tmux_.capture(); }
    // With the colours, as escape sequences.
    std::string screen_colours() { return tmux_.capture(true); }
    std::string cursor() { return tmux_.format("#{cursor_x},#{cursor_y}"); }
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        std::istringstream in(screen());
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }

    bool screen_shows(const std::string& text, int ms = WAIT_MS)
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
    }
    // The screen, once it has stopped changing for a while.
    std::string settled()
    {
        std::string before = screen();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::string now = screen();
            if (now == before)
                return now;
            before = now;
        }
        return before;
    }

    // The TNC connects to the mailbox: carrier up, converse mode.
    void connect()
    {
        enter("C N0BBS");
        ASSERT_TRUE(screen_shows("N0BBS>")) << screen();
    }

    // CTRL F and the name at its prompt.
    void send_file(const std::string& name)
    {
        keys({"C-f"});
        ASSERT_TRUE(screen_shows("Enter filename to transmit:")) << screen();
        enter(name);
        ASSERT_TRUE(screen_shows("FOUND [" + name + "]")) << screen();
    }

    // held.txt, holding `file`, sent to a TNC that holds it with XOFF for good: its
    // buffer small and its radio all but stopped. Returns the record's length before the
    // send; the send is held once it returns.
    std::size_t send_held_by_xoff(const std::string& file)
    {
        work.write("held.txt", file);
        start({"--buffer", "400", "--air-baud", "10"});
        connect();
        const std::size_t before = tnc->record().size();
        send_file("held.txt");
        EXPECT_TRUE(wait_until([&] { return tnc->find("xoff", before) >= 0; }, WAIT_MS)) << screen();
        settled();
        return before;
    }

    // The last progress line on the screen: sent and remaining.
    bool progress(long& sent, long& remaining)
    {
        const std::string s = screen();
        std::size_t at = s.rfind("Sent: ");
        while (at != std::string::npos) {
            if (std::sscanf(s.c_str() + at, "Sent: %ld  Remaining: %ld", &sent, &remaining) == 2)
                return true;
            if (at == 0)
                break;
            at = s.rfind("Sent: ", at - 1);
        }
        return false;
    }

    // The korvelin process in the pane: the one child of the pane's shell; -1 if none.
    pid_t program_pid()
    {
        const std::string shell = tmux_.format("#{pane_pid}");
        const std::string children = read_file("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                                               std::to_string(std::atoi(shell.c_str())) + "/children");
        return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
    }

    // The program's exit code once it has written it, -1 if it does not within `ms`.
    int exit_code(int ms = WAIT_MS)
    {
        std::string rc;
        if (!wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, ms))
            return -1;
        return std::atoi(rc.c_str());
    }

    // CTRL D and yes: the session ends, the program with exit code 0.
    void leave()
    {
        keys({"C-d"});
        ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << screen();
        keys({"y"});
        std::string rc;
        ASSERT_TRUE(wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, WAIT_MS)) << screen();
        EXPECT_EQ(std::atoi(rc.c_str()), 0) << read_file(work.file("stderr"));
    }
};

// Lines of text with CR LF ends, a Ctrl-Z, and text after it that must not be sent;
// `sent` is what reaches the TNC, as though typed: each line ended by Enter's carriage
// return.
std::string dos_text(int lines, int width, std::string& sent)
{
    std::string file;
    sent.clear();
    for (int i = 0; i < lines; ++i) {
        std::string line = std::to_string(i);
        while (static_cast<int>(line.size()) < width)
            line += static_cast<char>('a' + (line.size() + static_cast<std::size_t>(i)) % 26);
        file += line + "\r\n";
        sent += line + "\r";
    }
    file += "\x1A"
            "after the end of the text\r\n";
    return file;
}

// What the TNC gets for the first `counted` bytes of `file`, as the send counts them
// (a line end counts its CR LF and goes as one carriage return).
std::string typed_part(const std::string& file, long counted)
{
    std::string typed = file.substr(0, static_cast<std::size_t>(counted));
    std::erase(typed, '\r');
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    return typed;
}

// --- the relay ------------------------------------------------------------------

// The sysop's keys go to the TNC and come back as its echo; a lone carriage return
// brings its fresh prompt; the opening left it under the station's callsign.
TEST_F(LocalSession, TheTncsPromptAndEchoReachTheLocalWindow)
{
    start();
    enter("MYCALL");
    ASSERT_TRUE(screen_shows("cmd:MYCALL")) << screen();     // the echo
    ASSERT_TRUE(screen_shows("MYCALL N0CALL")) << screen();  // its answer
    const int prompts = count_of(screen(), "cmd:");
    enter("");
    ASSERT_TRUE(wait_until([&] { return count_of(screen(), "cmd:") > prompts; }, WAIT_MS)) << screen();
    leave();
}

// The introduction is on the screen, and stands there for its three seconds before
// the relay's screen takes its place.
TEST_F(LocalSession, TheIntroductionStandsOnTheScreenForItsThreeSeconds)
{
    launch();
    ASSERT_TRUE(screen_shows("TNC found on COM1.")) << screen();
    const long long seen = clock_ms();
    const std::string intro = screen();
    EXPECT_EQ(intro.rfind("\nThe KORVELIN Version 1.05\nPacket-radio TNC door for licensed hams\n\n"
                          "LOCAL mode active.\nTNC found on COM1.\n",
                          0),
              0u)
        << intro;
    ASSERT_TRUE(wait_until([&] { return relay_screen(); }, WAIT_MS)) << screen();
    EXPECT_GE(clock_ms() - seen, 2000) << "replaced too soon";
    leave();
}

// Keys the sysop types ahead are kept, whenever they come: before the screen is first
// drawn (the terminal still as the shell left it), during the introduction, and at the
// TNC's first prompt. They reach the TNC in order, after the station's callsign.
TEST_F(LocalSession, KeysTypedAheadReachTheTncInOrder)
{
    launch();
    type("ab");
    ASSERT_TRUE(screen_shows("TNC found on COM1.")) << screen();
    type("cd");
    ASSERT_TRUE(wait_until([&] { return relay_screen(); }, WAIT_MS)) << screen();
    type("ef");
    ASSERT_TRUE(wait_until([&] { return tnc->received().find("ef") != std::string::npos; }, WAIT_MS))
        << shown(tnc->received());
    const std::string got = tnc->received();
    const std::string call = "mycall N0CALL\r";
    const std::size_t at = got.find(call);
    ASSERT_NE(at, std::string::npos) << shown(got);
    EXPECT_EQ(got.substr(at + call.size(), 6), "abcdef") << shown(got);
    leave();
}

// The sysop leaves with a link up: it stays up (it is the sysop's own), and the TNC
// gets the station's callsign in command mode, not as text over the air.
TEST_F(LocalSession, LeavingOnTheAirKeepsTheLinkAndGivesTheCallsignInCommandMode)
{
    start();
    connect();
    const std::size_t from = tnc->record().size();
    leave();
    EXPECT_TRUE(tnc->handed_back(from, "N0CALL", TncLink::kept));
    EXPECT_TRUE(tnc->left("N0CALL", "CONNECTED to N0BBS"));
}

// --- the ASCII send -------------------------------------------------------------

// The TNC's buffer fills faster than the radio empties it: it sends XOFF at three
// quarters full and XON at a quarter. The file arrives whole and in order, without
// its carriage returns and without what follows the Ctrl-Z, and nothing is lost to a
// full buffer. The buffer is as large as the text, so that the bytes still on their
// way over the network when the XOFF goes out always fit, and the last quarter of the
// text leaves room for them before the end of the file.
TEST_F(LocalSession, TheFileArrivesByteForByteUnderXonXoff)
{
    std::string text;
    const std::string file = dos_text(80, 49, text);  // 4,000 bytes of text
    ASSERT_EQ(text.size(), 4000u);
    work.write("bulletin.txt", file);
    // The line sends 960 bytes a second and the radio takes 480: the buffer of 1,000
    // reaches its XOFF mark in about a second and a half.
    start({"--buffer", "1000", "--air-baud", "4800"});
    connect();
    const std::size_t before = tnc->record().size();

    send_file("bulletin.txt");
    ASSERT_TRUE(
        screen_shows("Sending \"bulletin.txt\" with XON/XOFF active (" + std::to_string(file.size()) + " bytes)."))
        << screen();
    ASSERT_TRUE(screen_shows("FILE-SEND COMPLETE.  Press ENTER to continue.")) << screen();
    // Every character counted as sent has had its time on the line; the network may
    // still be carrying the last of it to the emulator.
    wait_until([&] { return tnc->received(before).size() >= text.size(); }, WAIT_MS);

    const std::string got = tnc->received(before);
    EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size() << ", the first difference at "
                             << std::mismatch(got.begin(), got.end(), text.begin(), text.end()).first - got.begin();
    EXPECT_FALSE(tnc->recorded("dropped")) << "bytes lost to a full buffer";
    // The emulator held the send: its XON came while the file was still on its way.
    const long xoff = tnc->find("xoff", before);
    ASSERT_GE(xoff, 0) << "the buffer never filled: no XOFF";
    const long xon = tnc->find("xon", static_cast<std::size_t>(xoff));
    ASSERT_GE(xon, 0);
    const std::string after_xon = tnc->received(static_cast<std::size_t>(xon));
    EXPECT_FALSE(after_xon.empty()) << "nothing waited for the XON";
    EXPECT_TRUE(text.ends_with(after_xon));
}

// A file past 32,767 bytes: the size and the counts are 32-bit. The emulator holds XOFF
// once it has 32,769 bytes in its buffer (three quarters of it), so that the counts can
// be read from the screen. At 9600 bit/s that is over half a minute of sending.
TEST_F(LocalSession, CountsPast32767)
{
    constexpr long FILE_SIZE = 33000;
    std::string text;
    for (long i = 0; i < FILE_SIZE; ++i)
        text.push_back(i % 64 == 63 ? '\n' : static_cast<char>('!' + i % 90));
    work.write("big.txt", text);
    start({"--buffer", "43692", "--air-baud", "10"});
    connect();
    const std::size_t before = tnc->record().size();

    send_file("big.txt");
    ASSERT_TRUE(screen_shows("Sending \"big.txt\" with XON/XOFF active (33000 bytes).")) << screen();
    constexpr int LONG_SEND_MS = 90000;
    ASSERT_TRUE(wait_until([&] { return tnc->find("xoff", before) >= 0; }, LONG_SEND_MS)) << screen();
    settled();
    long sent = 0;
    long remaining = 0;
    ASSERT_TRUE(progress(sent, remaining)) << screen();
    EXPECT_GT(sent, 32767);
    EXPECT_LT(sent, FILE_SIZE);
    EXPECT_EQ(remaining, FILE_SIZE - sent);
    // What the screen counts is what the TNC has had, once the network has carried it.
    wait_until([&] { return static_cast<long>(tnc->received(before).size()) >= sent; }, WAIT_MS);
    EXPECT_EQ(static_cast<long>(tnc->received(before).size()), sent);

    tnc->control("xon");
    ASSERT_TRUE(screen_shows("FILE-SEND COMPLETE.  Press ENTER to continue.")) << screen();
    wait_until([&] { return tnc->received(before).size() >= text.size(); }, WAIT_MS);
    std::string typed = text;  // each line end as Enter's carriage return
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    EXPECT_EQ(tnc->received(before), typed);
}

// The link goes while the TNC holds the send with XOFF, which it sends once it has ten
// characters (those already on their way over the network still come): the character
// in hand goes when the XON comes, and the send ends with the time-out message and a
// carriage return for a fresh prompt. Exactly the characters counted on the screen
// reached the TNC.
TEST_F(LocalSession, ALostLinkLeavesExactlyTheCountedCharactersSent)
{
    std::string text;
    const std::string file = dos_text(400, 30, text);
    work.write("long.txt", file);
    start({"--buffer", "13", "--air-baud", "10"});  // XOFF at ten bytes
    connect();
    const std::size_t before = tnc->record().size();

    send_file("long.txt");
    ASSERT_TRUE(wait_until([&] { return tnc->find("xoff", before) >= 0; }, WAIT_MS)) << screen();
    settled();
    tnc->control("carrier down");
    tnc->control("xon");
    ASSERT_TRUE(screen_shows("TIMEOUT ERROR.  ***LINK DISCONNECTED***")) << screen();
    long sent = 0;
    long remaining = 0;
    ASSERT_TRUE(progress(sent, remaining)) << screen();
    RecordProperty("characters_sent", static_cast<int>(sent));
    EXPECT_GE(sent, 10);
    EXPECT_LT(sent, static_cast<long>(text.size()));
    // The progress line stands just above the message.
    const std::vector<std::string> r = rows();
    for (std::size_t i = 1; i < r.size(); ++i) {
        if (r[i].rfind("TIMEOUT ERROR.", 0) == 0) {
            EXPECT_EQ(r[i - 1].rfind("Sent: " + std::to_string(sent) + "  Remaining: ", 0), 0u) << screen();
        }
    }
    ASSERT_TRUE(wait_until([&] { return tnc->received(before).ends_with("\r"); }, WAIT_MS))
        << shown(tnc->received(before));
    EXPECT_EQ(tnc->received(before), typed_part(file, sent) + "\r") << shown(tnc->received(before));
}

// A TNC that never sends XON: ESC stops the send. The ESC reaches nobody; the relay
// goes on.
TEST_F(LocalSession, EscStopsASendHeldByXoff)
{
    std::string text;
    const std::string file = dos_text(400, 30, text);
    const std::size_t before = send_held_by_xoff(file);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(screen().find("FILE-SEND COMPLETE"), std::string::npos) << screen();
    keys({"Escape"});
    ASSERT_TRUE(screen_shows("[Operator ABORT]")) << screen();
    EXPECT_EQ(screen().find("LOCAL MODE COMMANDS"), std::string::npos) << "the ESC opened the command list";
    long sent = 0;
    long remaining = 0;
    ASSERT_TRUE(progress(sent, remaining)) << screen();
    EXPECT_EQ(remaining, static_cast<long>(read_file(work.file("held.txt")).size()) - sent);
    // Flow control is off again, so the byte held in the driver has gone too.
    const std::string typed = typed_part(file, sent);
    ASSERT_TRUE(wait_until([&] { return tnc->received(before).size() >= typed.size(); }, WAIT_MS));
    settled();
    EXPECT_EQ(tnc->received(before), typed);

    // Keys go to the TNC again.
    type("Z");
    ASSERT_TRUE(wait_until([&] { return tnc->received(before).ends_with("Z"); }, WAIT_MS))
        << shown(tnc->received(before));
    leave();
}

// The BBS's SIGHUP while a send is held by the TNC's XOFF: the end does not wait on the
// XOFF (the send's flow control goes), the TNC gets its Ctrl-C and the callsign, and the
// program is gone within the five seconds a BBS allows.
TEST_F(LocalSession, AHangUpDuringASendHeldByXoffEndsWithinTheGrace)
{
    std::string text;
    send_held_by_xoff(dos_text(400, 30, text));
    ASSERT_FALSE(HasFailure());
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    const std::size_t from = tnc->record().size();
    const long long ended = clock_ms();
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_EQ(exit_code(), 2) << read_file(work.file("stderr"));
    EXPECT_LE(clock_ms() - ended, 5000);
    EXPECT_TRUE(tnc->handed_back(from, "N0CALL", TncLink::kept));
}

// --- the capture ------------------------------------------------------------------

// Two captures into two files, the second still on when the session ends: each file
// holds exactly what the TNC sent while it was on, Ctrl-C, 255 and lone carriage
// returns included.
TEST_F(LocalSession, CaptureFilesHoldWhatTheTncSent)
{
    work.write("tncbuff.txt", "kept from before\r\n");
    start();

    keys({"C-b"});
    ASSERT_TRUE(screen_shows("FILENAME (ENTER for default):")) << screen();
    enter("one.txt");
    ASSERT_TRUE(screen_shows("[CAPTURE ON]")) << screen();
    ASSERT_TRUE(screen_shows("DISK CAPTURE BUFFER OPEN")) << screen();
    tnc->control("raw first\\rline\\r\\n\\x03\\xff\\x00one-ends\\r\\n");
    ASSERT_TRUE(screen_shows("one-ends")) << screen();
    keys({"C-b"});
    ASSERT_TRUE(screen_shows("[CAPTURE OFF]")) << screen();

    tnc->control("raw between the captures\\r\\n");
    ASSERT_TRUE(screen_shows("between the captures")) << screen();

    keys({"C-b"});
    ASSERT_TRUE(wait_until([&] { return count_of(screen(), "FILENAME (ENTER for default):") == 2; }, WAIT_MS))
        << screen();
    enter("");
    ASSERT_TRUE(screen_shows("Opening \"TNCBUFF.TXT\" for input/append.")) << screen();
    tnc->control("raw second\\x13\\x11\\x1b[0m\\r\\r\\ntwo-ends\\r\\n");
    ASSERT_TRUE(screen_shows("two-ends")) << screen();
    leave();

    EXPECT_EQ(read_file(work.file("one.txt")), std::string("first\rline\r\n\x03\xff\x00one-ends\r\n", 25));
    EXPECT_EQ(read_file(work.file("tncbuff.txt")), "kept from before\r\nsecond\x13\x11\x1b[0m\r\r\ntwo-ends\r\n");
}

// A capture onto a full disk (the capture file at the door's file-size limit): said
// once, in red; the capture is off again and the bottom line says so; the relay goes
// on.
TEST_F(LocalSession, CaptureOntoAFullDisk)
{
    work.write("full.txt", std::string(512, 'x'));
    start({}, true);
    keys({"C-b"});
    ASSERT_TRUE(screen_shows("FILENAME (ENTER for default):")) << screen();
    enter("full.txt");
    ASSERT_TRUE(screen_shows("[CAPTURE ON]")) << screen();
    tnc->control("raw disk-full-one\\r\\n");
    const std::string reason = std::strerror(EFBIG);
    ASSERT_TRUE(screen_shows(reason)) << screen();
    ASSERT_TRUE(screen_shows("<ESC> for COMMAND LIST")) << screen();
    EXPECT_EQ(screen().find("DISK CAPTURE BUFFER OPEN"), std::string::npos) << screen();
    // Red (31) on the line of the report.
    const std::string colours = screen_colours();
    const std::size_t report = colours.find(reason);
    const std::size_t line_start = colours.rfind('\n', report);
    EXPECT_NE(colours.substr(line_start, report - line_start).find("31m"), std::string::npos) << colours;

    tnc->control("raw still relaying\\r\\n");
    ASSERT_TRUE(screen_shows("still relaying")) << screen();
    EXPECT_EQ(count_of(screen(), reason), 1) << screen();
    leave();
    EXPECT_EQ(read_file(work.file("full.txt")), std::string(512, 'x'));
}

// A FIFO by the capture's name, with nobody reading it: the sysop is told at once that
// it is no file to capture into, and the session goes on.
TEST_F(LocalSession, CaptureIntoAFifoIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(work.file("tncbuff.txt").c_str(), 0600), 0);
    start();
    keys({"C-b"});
    ASSERT_TRUE(screen_shows("FILENAME (ENTER for default):")) << screen();
    enter("");
    ASSERT_TRUE(screen_shows("Capture file cannot be opened: not a regular file (a FIFO, device or socket)"))
        << screen();
    EXPECT_EQ(screen().find("[CAPTURE ON]"), std::string::npos) << screen();
    tnc->control("raw still relaying\\r\\n");
    ASSERT_TRUE(screen_shows("still relaying")) << screen();
    leave();
}

// --- the command list, the file read and the shell --------------------------------

// ESC: the list over the screen; any key: the screen back exactly, characters, colours
// and cursor, and the key reaches nobody.
TEST_F(LocalSession, TheCommandListAndTheScreenBack)
{
    start();
    enter("disp");
    ASSERT_TRUE(screen_shows("XFLOW ON")) << screen();
    type("half a line");
    ASSERT_TRUE(screen_shows("half a line")) << screen();
    const std::size_t before = tnc->record().size();
    const std::string picture = settled();
    const std::string colours = screen_colours();
    const std::string where = cursor();

    keys({"Escape"});
    ASSERT_TRUE(screen_shows("LOCAL MODE COMMANDS:")) << screen();
    const std::vector<std::string> box = rows();
    ASSERT_GE(box.size(), 15u);
    EXPECT_EQ(box[5].substr(19), "          LOCAL MODE COMMANDS:");
    EXPECT_EQ(box[7].substr(19), "     <ESC> for this screen");
    EXPECT_EQ(box[13].substr(19), "     Press a key to continue...");
    // Cyan behind the box (46), the rest of the screen as it was.
    EXPECT_NE(screen_colours().find("46m"), std::string::npos);
    EXPECT_EQ(box[0], picture.substr(0, picture.find('\n')));

    keys({"q"});
    ASSERT_TRUE(wait_until([&] { return screen().find("LOCAL MODE COMMANDS") == std::string::npos; }, WAIT_MS))
        << screen();
    EXPECT_EQ(settled(), picture);
    EXPECT_EQ(screen_colours(), colours);
    EXPECT_EQ(cursor(), where);
    EXPECT_EQ(tnc->received(before), "") << shown(tnc->received(before));

    // The next key goes on where the cursor was, to the TNC.
    type("#");
    ASSERT_TRUE(screen_shows("half a line#")) << screen();
}

// CTRL R: the text scrolls until P pauses it; a key ends the pause (an S too, which does
// not stop it); S stops it. What the TNC sends next is green.
TEST_F(LocalSession, AFileReadPausedAndStopped)
{
    std::string huge;
    for (int i = 0; i < 200000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%07d the quick brown fox jumps over the lazy dog\r\n", i);
        huge += line;
    }
    work.write("huge.txt", huge);
    start();

    keys({"C-r"});
    ASSERT_TRUE(screen_shows("Enter filename to read:")) << screen();
    enter("huge.txt");
    ASSERT_TRUE(screen_shows("the quick brown fox")) << screen();
    keys({"p"});
    const std::string paused = settled();
    ASSERT_NE(paused.find("the quick brown fox"), std::string::npos);
    EXPECT_EQ(paused.find("[End of file reached"), std::string::npos) << "the file was read before the pause";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(screen(), paused);

    keys({"S"});  // only ends the pause
    ASSERT_TRUE(wait_until([&] { return screen() != paused; }, WAIT_MS)) << screen();
    EXPECT_EQ(screen().find("[Operator ABORT]"), std::string::npos);
    keys({"s"});
    ASSERT_TRUE(screen_shows("[Operator ABORT]")) << screen();
    EXPECT_EQ(screen().find("[End of file reached"), std::string::npos);

    // The TNC's fresh prompt, after the carriage return sent as the read ended, is green (32).
    tnc->control("raw now-in-green\\r\\n");
    ASSERT_TRUE(screen_shows("now-in-green")) << screen();
    const std::string colours = screen_colours();
    const std::size_t at = colours.find("now-in-green");
    EXPECT_NE(colours.rfind("32m", at), std::string::npos) << colours;
    EXPECT_GT(colours.rfind("32m", at), colours.rfind("[Operator ABORT]", at)) << colours;
    leave();
}

// "!" with no link: the sysop's shell in the terminal; when it is left, the relay screen
// is drawn afresh, and the TNC gives a fresh prompt.
TEST_F(LocalSession, AShellOpenedAndLeft)
{
    start();
    enter("disp");
    ASSERT_TRUE(screen_shows("XFLOW ON")) << screen();
    const std::size_t before = tnc->record().size();

    type("!");
    ASSERT_TRUE(screen_shows("lmshell$")) << screen();
    enter("echo shell-$((6*7))");
    ASSERT_TRUE(screen_shows("shell-42")) << screen();
    EXPECT_EQ(screen().find("KORVELIN V1.05"), std::string::npos) << "the shell has the whole terminal";
    enter("exit");

    ASSERT_TRUE(wait_until(
        [&] {
            const std::string s = screen();
            return s.rfind(" KORVELIN V1.05", 0) == 0 && s.find("shell-42") == std::string::npos &&
                   s.find("cmd:") != std::string::npos;
        },
        WAIT_MS))
        << screen();
    const std::vector<std::string> r = rows();
    ASSERT_EQ(r.size(), 25u) << screen();
    EXPECT_NE(r[0].find("LOCAL"), std::string::npos);
    EXPECT_NE(r[24].find("<ESC> for COMMAND LIST   CTRL-D or CTRL-K to EXIT"), std::string::npos);
    // The text window starts empty; only the TNC's answer to the carriage return is in it.
    std::string window;
    for (std::size_t i = 1; i < 24; ++i)
        window += r[i] + "|";
    EXPECT_EQ(window.find("XFLOW"), std::string::npos) << screen();
    EXPECT_EQ(tnc->received(before), "\r");
    leave();
}

}  // namespace
