// korvelin-tnc --check against the fake modems: the radio opened as the server opens
// it, what it found said in a few lines, the listening port tried, and not a byte put
// on the air: the AGW port is asked its version and ports and nothing else, the KISS
// TNC is sent nothing at all.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "agw_frame.h"
#include "case_names.h"
#include "check.h"
#include "fake_kiss.h"
#include "fake_modem.h"
#include "files.h"
#include "harness/process.h"
#include "harness/pty.h"
#include "kiss/kiss.h"
#include "options.h"
#include "platform/posix/socket.h"
#include "scratch_dir.h"

namespace {

// One run of the TNC server's check, its standard output and error in files.
class CheckRun {
public:
    explicit CheckRun(std::vector<std::string> args)
    {
        const Fd out(::open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const Fd err(::open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.argv = {TNCSIM_BINARY, "--check"};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = harness::environment();
        launch.out = out.get();
        launch.err = err.get();
        pid_ = harness::start(launch);
    }
    ~CheckRun() { harness::stop(pid_, SIGKILL, 1000); }
    CheckRun(const CheckRun&) = delete;
    CheckRun& operator=(const CheckRun&) = delete;

    // The exit code, once it has ended; -1 when it was still running after 10 s.
    int finish() { return harness::wait_exit(pid_, 10000); }
    std::string out() const { return read_file(dir_.file("out")); }
    std::string err() const { return read_file(dir_.file("err")); }

private:
    ScratchDir dir_{"tncsim-check"};
    pid_t pid_ = -1;
};

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

const char* const NO_CALL_NOTE =
    "NOTE  The TNC powers up as NOCALL: the station's callsign is --mycall (mycall in the file).\n";

TEST(TncServerCheck, AnAgwModemIsAskedItsVersionAndPortsAndNothingElse)
{
    FakeModem modem;
    CheckRun run({"--agw", modem.address(), "--mycall", "K9STN"});
    AgwFrame r;
    ASSERT_TRUE(modem.wait_frame('R', r));
    modem.send('R', "", "", le32(2005) + le32(127));
    ASSERT_TRUE(modem.wait_frame('G'));
    modem.send('G', "", "", std::string("2;Port1 first soundcard mono;Port2 \x1b[2Jsecond;\0", 45));
    ASSERT_EQ(run.finish(), 0) << run.out() << run.err();
    const std::string where = "AGW port " + modem.address();
    const std::string out = run.out();
    EXPECT_EQ(out.substr(0, out.find("OK    Listening")),
              "OK    " + where +
                  ": the modem took the connection.\n"
                  "OK    " +
                  where +
                  ": the modem's version is 2005.127.\n"
                  "OK    " +
                  where + ": 2 radio port(s): Port1 first soundcard mono; Port2 ?[2Jsecond.\n");
    EXPECT_NE(out.find("OK    Listening port 127.0.0.1:"), std::string::npos) << out;
    // Once the check has gone: no callsign registered, no connect, no monitoring, no data.
    EXPECT_TRUE(modem.wait_closed());
    EXPECT_TRUE(modem.pending().empty()) << modem.pending().front().kind;
    EXPECT_EQ(run.err(), "");
}

// A modem's port list is its own text: a flood of ports, or of text, still gives one
// line of bounded length, and no control byte reaches the terminal.
TEST(TncServerCheck, AnAgwPortListOfAnySizeIsOneShortLine)
{
    FakeModem modem;
    CheckRun run({"--agw", modem.address(), "--mycall", "K9STN"});
    ASSERT_TRUE(modem.wait_frame('R'));
    modem.send('R', "", "", le32(2005) + le32(127));
    ASSERT_TRUE(modem.wait_frame('G'));
    std::string ports = "150;";  // some 45 KB, within what an AGW frame may hold
    for (int i = 0; i < 150; ++i)
        ports += "Port" + std::to_string(i + 1) + " " + std::string(300, '\x1b') + ";";
    modem.send('G', "", "", ports);
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string out = run.out();
    const std::size_t at = out.find("150 radio port(s): Port1 ");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 400);
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_LT(line.size(), 2000u);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_TRUE(line.ends_with("; ....")) << line.substr(line.size() - 100);
}

TEST(TncServerCheck, AnAgwPortThatDoesNotAnswerOrIsNotThere)
{
    {
        FakeModem silent;
        CheckRun run({"--agw", silent.address()});
        EXPECT_EQ(run.finish(), 1);
        const std::string where = "AGW port " + silent.address();
        EXPECT_NE(run.out().find("FAIL  " + where +
                                 ": the modem did not say its version ('R') within 3 s.\n"
                                 "FAIL  " +
                                 where + ": the modem did not say its ports ('G') within 3 s.\n" + NO_CALL_NOTE),
                  std::string::npos)
            << run.out();
        silent.settle(100);
        std::string kinds;
        for (const AgwFrame& f : silent.pending())
            kinds += f.kind;
        EXPECT_EQ(kinds, "RG");
    }
    FakeModem gone;
    gone.close_listener();
    CheckRun run({"--agw", gone.address()});
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.out().rfind("FAIL  AGW port " + gone.address() + ": cannot connect: Connection refused\n", 0), 0u)
        << run.out();
}

// The KISS TNC: the line opened, listened to until a frame on the radio's port is heard
// (or for a few seconds), and sent nothing, not even the channel's parameters.
struct KissCase {
    const char* what;
    std::vector<std::string> more;  // options after --kiss LINE
    int send_port;                  // the KISS port the TNC sends a frame on; -1 for none
    const char* mark;
    const char* said;
};

void PrintTo(const KissCase& c, std::ostream* os)
{
    *os << c.what;
}

class KissCheck : public ::testing::TestWithParam<KissCase> {};

TEST_P(KissCheck, SaysWhatWasHeardAndSendsNothing)
{
    const KissCase& c = GetParam();
    FakeKiss tnc;
    std::vector<std::string> args{"--kiss", tnc.line(), "--mycall", "K9STN", "--txdelay", "30", "--fulldup", "on"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    CheckRun run(args);
    ASSERT_TRUE(tnc.wait_connected());
    if (c.send_port >= 0)
        tnc.send_raw(kiss::encode_data(static_cast<uint8_t>(c.send_port), std::string(17, 'x')));
    ASSERT_EQ(run.finish(), 0) << run.out() << run.err();
    const std::string where = "KISS line " + tnc.line();
    const std::string out = run.out();
    EXPECT_EQ(out.substr(0, out.find("OK    Listening")),
              "OK    " + where + ": open.\n" + c.mark + "  " + where + c.said + "\n")
        << out;
    tnc.settle(200);
    EXPECT_EQ(tnc.bytes_received(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, KissCheck, ::testing::Values(
    KissCase{"a frame on the radios port", {}, 0, "OK  ", ": a frame heard on port 0 (--kiss-channel) within 3 s."},
    KissCase{"a frame on another port", {"--kiss-channel", "2"}, 0, "NOTE",
             ": 1 frame(s) heard within 3 s, none on port 2 (--kiss-channel): is the channel right?"},
    KissCase{"a quiet channel", {}, -1, "NOTE",
             ": no frame heard within 3 s (a quiet channel, or the wrong line or speed)."}
), CaseName{});
// clang-format on

// A KISS TNC on a serial device (a pseudo-terminal here): opened and set as the server
// sets it, listened to, and written nothing.
TEST(TncServerCheck, AKissDeviceIsWrittenNothing)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    CheckRun run({"--kiss", pty.path + "?baud=1200", "--mycall", "K9STN"});
    const std::string frame = kiss::encode_data(0, std::string(17, 'x'));
    ASSERT_EQ(::write(pty.master, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ASSERT_EQ(run.finish(), 0) << run.out() << run.err();
    EXPECT_NE(run.out().find(": a frame heard on port 0 (--kiss-channel) within 3 s.\n"), std::string::npos)
        << run.out();
    ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
    char buf[64];
    EXPECT_LE(::read(pty.master, buf, sizeof buf), 0);  // not a byte
}

TEST(TncServerCheck, AListeningPortInUseAndNoRadio)
{
    uint16_t port = 0;
    const Fd taken = listen_loopback(port);
    CheckRun run({"--port", std::to_string(port)});
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.out(), "OK    No radio (neither --agw nor --kiss): the links go to the emulated stations.\n"
                         "FAIL  cannot listen on 127.0.0.1:" +
                             std::to_string(port) + ": Address already in use (is the server running already?)\n");
}

// "--check" alone is the check; with a number after it, the link's CHECK timer as ever.
TEST(TncServerCheck, IsAskedWithNoNumberAfterIt)
{
    struct Case {
        std::vector<std::string> args;
        bool check;
        int t3;
    };
    for (const Case& c :
         {Case{{"--check"}, true, 30}, Case{{"--check", "12"}, false, 12}, Case{{"--check", "--port", "5"}, true, 30},
          Case{{"--port", "5", "--check"}, true, 30}, Case{{"--check", "0", "--check"}, true, 0}}) {
        Options options;
        std::string error;
        EXPECT_EQ(parse_options(c.args, options, error), ParseResult::run) << error;
        EXPECT_EQ(options.check, c.check) << c.args.size();
        EXPECT_EQ(options.tnc.radio.check, c.t3) << c.args.size();
    }
}

}  // namespace
