// The capture of the TNC's output: the name prompt and its default, binary append,
// two captures into two files, the end of the session with the capture on, the
// bottom line's notice, and the failures: a file that cannot be opened, one that is
// no regular file, and a disk that fills during the capture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "console/start_screen.h"
#include "fake_driver.h"
#include "file_size_limit.h"
#include "platform/posix/fd.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "session/session.h"
#include "session_setup.h"
#include "text.h"
#include "transfer/capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int TNC = 0;
constexpr int CTRL_B = 2;

constexpr uint8_t BOTTOM_YELLOW = 0x1E;  // yellow on blue
constexpr uint8_t NOTICE_BLINK = 0x92;   // green with blink on blue
constexpr uint8_t TEXT_RED = 0x04;       // red on black
constexpr uint8_t TEXT_WHITE = 0x0F;
constexpr uint8_t TEXT_YELLOW = 0x0E;

void capture(std::string_view bytes)
{
    for (char c : bytes)
        capture_write(static_cast<uint8_t>(c));
}

class Capture : public ::testing::Test {
protected:
    FakeDriver fake;
    ScratchCwd dir{"korvelin-capture"};

    void SetUp() override { begin_local_session_at_start_screen(TNC); }
    void TearDown() override { capture_close(); }

    // Switches the capture on with this name typed at the prompt.
    void switch_on(const char* typed)
    {
        fake.keys(typed);
        fake.keys("\r");
        toggle_capture();
    }

    int count_of(const std::string& text) const { return ::count_of(fake.rows(1, 25), text); }
    // The colour the next text is written in.
    uint8_t next_attr()
    {
        console_printf("#");
        return fake.attr_at(where_x() - 1, where_y() + 1);  // the text window starts on row 2
    }
};

TEST_F(Capture, EnterAloneCapturesToTheDefaultFile)
{
    switch_on("");
    EXPECT_NE(fake.row_showing("FILENAME (ENTER for default): "), 0);
    EXPECT_NE(fake.row_showing("Opening \"TNCBUFF.TXT\" for input/append."), 0);
    EXPECT_EQ(fake.attr_of("[CAPTURE ON]"), TEXT_WHITE);
    EXPECT_EQ(session.capture_open, 1);
    EXPECT_NE(fake.row(25).find("DISK CAPTURE BUFFER OPEN"), std::string::npos);
    EXPECT_EQ(fake.attr_of("DISK CAPTURE BUFFER OPEN"), NOTICE_BLINK);
    EXPECT_EQ(next_attr(), TEXT_YELLOW);

    // Untranslated: a carriage return alone, a Ctrl-C, a 255, a zero.
    capture(std::string("line\rnext\n\x03\xFF", 12) + std::string(1, '\0'));
    toggle_capture();
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_EQ(fake.attr_of("[CAPTURE OFF]"), TEXT_WHITE);
    EXPECT_EQ(fake.row(25).find("DISK CAPTURE"), std::string::npos);
    EXPECT_EQ(fake.attr_of("<ESC> for COMMAND LIST"), BOTTOM_YELLOW);
    EXPECT_EQ(read_file("tncbuff.txt"), std::string("line\rnext\n\x03\xFF", 12) + std::string(1, '\0'));
    EXPECT_TRUE(fake.events.empty()) << "the TNC gets nothing: " << fake.trace();
}

TEST_F(Capture, ExistingFileIsAppendedTo)
{
    write_file("cap.log", "old\r\n");
    switch_on("cap.log");
    EXPECT_NE(fake.row_showing("Opening \"cap.log\" for input/append."), 0);
    capture("new\r\n");
    toggle_capture();
    EXPECT_EQ(read_file("cap.log"), "old\r\nnew\r\n");
}

TEST_F(Capture, DefaultKeepsAnExistingUpperCaseName)
{
    write_file("TNCBUFF.TXT", "dos\n");
    switch_on("");
    capture("more\n");
    toggle_capture();
    EXPECT_EQ(read_file("TNCBUFF.TXT"), "dos\nmore\n");
    EXPECT_FALSE(fs::exists("tncbuff.txt"));
}

TEST_F(Capture, TwoCapturesIntoTwoFiles)
{
    switch_on("first.txt");
    capture("one\n");
    toggle_capture();
    capture("between\n");  // the capture is off: nowhere
    switch_on("second.txt");
    capture("two\n");
    toggle_capture();
    EXPECT_EQ(read_file("first.txt"), "one\n");
    EXPECT_EQ(read_file("second.txt"), "two\n");
}

// The name is what the screen shows: Backspace rubs out, control keys are left out.
struct TypedNameCase {
    const char* what;
    const char* typed;
    const char* file;   // the file that gets the capture
    const char* echo;   // after the prompt
    const char* shown;  // in the Opening line
};

class TypedName : public Capture, public ::testing::WithParamInterface<TypedNameCase> {};

TEST_P(TypedName, IsTheFileCapturedTo)
{
    const TypedNameCase& c = GetParam();
    switch_on(c.typed);
    capture("x");
    toggle_capture();
    EXPECT_EQ(read_file(c.file), "x") << c.what;
    EXPECT_NE(fake.row_showing(trimmed(std::string("FILENAME (ENTER for default): ") + c.echo)), 0) << fake.rows(1, 25);
    EXPECT_NE(fake.row_showing(std::string("Opening \"") + c.shown + "\" for input/append."), 0) << fake.rows(1, 25);
    for (const auto& entry : fs::directory_iterator("."))
        for (char ch : entry.path().filename().string())
            EXPECT_GE(static_cast<unsigned char>(ch), 32u) << c.what << ": a control byte in a file name";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, TypedName, ::testing::Values(
    TypedNameCase{"a backspace rubs out", "ab\bc", "ac", "ac", "ac"},
    TypedNameCase{"Delete rubs out too", "ab\x7f" "c", "ac", "ac", "ac"},
    TypedNameCase{"a Ctrl-C alone is Enter alone", "\x03", "tncbuff.txt", "", "TNCBUFF.TXT"},
    TypedNameCase{"control keys left out", "c\x01" "a\x1a" "p", "cap", "cap", "cap"}
), CaseName{});
// clang-format on

// ESC at the name: nothing is opened, the capture stays off and the bottom line as
// it was, and the sysop reads that the capture was cancelled.
TEST_F(Capture, EscAtTheNameCancels)
{
    const std::string bottom = fake.row(25);
    fake.keys("cap.txt\x1b");
    toggle_capture();
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_EQ(fake.row_showing("Opening"), 0);
    EXPECT_EQ(fake.row_showing("[CAPTURE"), 0);
    const int r = fake.row_showing("[Capture cancelled]");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r), TEXT_YELLOW);
    EXPECT_EQ(fake.row(25), bottom);
    EXPECT_TRUE(fs::is_empty("."));
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

TEST_F(Capture, CloseAtTheEndLeavesTheFileComplete)
{
    switch_on("end.txt");
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big.push_back(static_cast<char>(i % 251));
    capture(big);
    capture_close();
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_EQ(read_file("end.txt"), big);
}

struct OpenFailure {
    const char* name;
    const char* typed;
    int error;
    const char* said = nullptr;  // in place of the system's text for `error`
};

// What the sysop is told of a name that is no regular file. A FIFO that someone reads
// from opens without blocking, but a capture into it could hold the relay on every
// write; a device likewise.
const char* const NOT_REGULAR = "Capture file cannot be opened: not a regular file (a FIFO, device or socket)";

class OpenFailures : public Capture, public ::testing::WithParamInterface<OpenFailure> {};

// No claim of a capture that is not happening: a red line with the system's reason,
// the capture off, the bottom line untouched.
TEST_P(OpenFailures, SaidInRedAndTheCaptureStaysOff)
{
    const OpenFailure& c = GetParam();
    fs::create_directory("adir");
    if (std::strcmp(c.name, "NoPermission") == 0 && geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    fs::create_directory("locked");
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const Fd reader(::open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);

    std::string bottom_before = fake.row(25);
    std::vector<uint8_t> attrs_before;
    for (int x = 1; x <= 80; ++x)
        attrs_before.push_back(fake.attr_at(x, 25));

    switch_on(c.typed);
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_NE(fake.row_showing(std::string("Opening \"") + c.typed + "\" for input/append."), 0);
    const std::string reason = c.said != nullptr ? c.said : std::strerror(c.error);
    EXPECT_NE(fake.row_showing(reason), 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_of(reason), TEXT_RED);
    EXPECT_EQ(fake.row_showing("[CAPTURE ON]"), 0);
    EXPECT_EQ(fake.row(25), bottom_before);
    for (int x = 1; x <= 80; ++x)
        EXPECT_EQ(fake.attr_at(x, 25), attrs_before[static_cast<std::size_t>(x - 1)]) << "column " << x;
    EXPECT_EQ(next_attr(), TEXT_YELLOW);

    capture("ignored");  // nothing open: nothing written, nothing said
    // The next CTRL B asks for a name again and can succeed.
    switch_on("good.txt");
    EXPECT_EQ(session.capture_open, 1);
    capture("ok");
    toggle_capture();
    EXPECT_EQ(read_file("good.txt"), "ok");

    fs::permissions("locked", fs::perms::owner_all);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OpenFailures, ::testing::Values(
    OpenFailure{"MissingFolder", "nodir/cap.txt", ENOENT},
    OpenFailure{"Directory", "adir", EISDIR},
    OpenFailure{"NoPermission", "locked/cap.txt", EACCES},
    OpenFailure{"FifoSomeoneReads", "fifo", 0, NOT_REGULAR},
    OpenFailure{"Device", "/dev/null", 0, NOT_REGULAR}),
    CaseName{});
// clang-format on

// A full disk during the capture (a file-size limit two bytes on: each write past it
// fails, as on a disk that has filled): said once, in red, and the capture closed.
TEST_F(Capture, FullDiskClosesTheCaptureOnce)
{
    switch_on("full.txt");
    ASSERT_EQ(session.capture_open, 1);
    {
        const ScopedFileSizeLimit full(2);
        capture("abc");
    }
    EXPECT_EQ(read_file("full.txt"), "ab");
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    const std::string reason = std::strerror(EFBIG);
    EXPECT_EQ(count_of(reason), 1) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_of(reason), TEXT_RED);
    EXPECT_EQ(fake.row(25).find("DISK CAPTURE"), std::string::npos);
    EXPECT_EQ(fake.attr_of("<ESC> for COMMAND LIST"), BOTTOM_YELLOW);
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
    capture("more");
    capture_close();
    EXPECT_EQ(count_of(reason), 1);
}

// Through the relay loop: what the TNC sends while the capture is on is in the file,
// Ctrl-C included although the screen does not show it; a full disk stops the capture
// and the relay goes on showing the TNC's text.
class CaptureInRelay : public Capture {
protected:
    void run_relay()
    {
        fake.end_session_when_idle = true;
        relay_loop();
    }
};

TEST_F(CaptureInRelay, FilesHoldWhatTheTncSentWhileOn)
{
    fake.when_idle([&] { fake.arrive(TNC, "before\r"); });
    fake.when_idle([&] {
        fake.key(CTRL_B);
        fake.keys("one.txt\r");
    });
    fake.when_idle([&] { fake.arrive(TNC, std::string("first\r\x03part\xFF", 12)); });
    fake.when_idle([&] { fake.key(CTRL_B); });
    fake.when_idle([&] { fake.arrive(TNC, "gap\r"); });
    fake.when_idle([&] {
        fake.key(CTRL_B);
        fake.keys("two.txt\r");
    });
    fake.when_idle([&] { fake.arrive(TNC, "second\r\n"); });
    // The session ends with the capture on.
    run_relay();
    EXPECT_EQ(read_file("one.txt"), std::string("first\r\x03part\xFF", 12));
    EXPECT_EQ(read_file("two.txt"), "second\r\n");
    EXPECT_EQ(session.capture_open, 0);
}

TEST_F(CaptureInRelay, FullDiskDoesNotStopTheRelay)
{
    fake.when_idle([&] {
        fake.key(CTRL_B);
        fake.keys("full.txt\r");
    });
    fake.when_idle([&] { fake.arrive(TNC, "alpha beta\n"); });
    fake.when_idle([&] { fake.arrive(TNC, "gamma\n"); });
    {
        const ScopedFileSizeLimit full(0);  // not a byte more
        run_relay();
    }
    // The first byte was shown before its write failed; the rest follow the report.
    const int report = fake.row_showing(std::strerror(EFBIG));
    EXPECT_EQ(count_of(std::strerror(EFBIG)), 1);
    EXPECT_EQ(fake.row(report - 1).substr(0, 2), "a ");
    EXPECT_EQ(fake.row_showing("lpha beta"), report + 1);
    EXPECT_EQ(fake.row_showing("gamma"), report + 2);
    EXPECT_EQ(session.capture_open, 0);
}

}  // namespace
