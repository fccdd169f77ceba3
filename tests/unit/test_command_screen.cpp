// The command list over the saved screen and the screen back exactly, and the shell:
// which program runs, and the screen drawn again after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/command_screen.h"
#include "console/console.h"
#include "console/start_screen.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "relay/sysop_keys.h"
#include "scoped_env.h"
#include "session/session.h"
#include "session_setup.h"

namespace {

constexpr int TNC = 0;
constexpr int ESC = 27;
constexpr int F1 = 0x3B00;

constexpr uint8_t BOX = 0x31;  // blue on cyan
constexpr uint8_t TEXT_YELLOW = 0x0E;

struct Snapshot {
    std::vector<Cell> cells;
    Window window;
    int x, y;
    bool operator==(const Snapshot& o) const
    {
        if (x != o.x || y != o.y || window.left != o.window.left || window.top != o.window.top ||
            window.right != o.window.right || window.bottom != o.window.bottom)
            return false;
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i].ch != o.cells[i].ch || cells[i].attr != o.cells[i].attr)
                return false;
        return true;
    }
};

class CommandScreen : public ::testing::Test {
protected:
    FakeDriver fake;

    void SetUp() override
    {
        begin_local_session_at_start_screen(TNC);
        // A session's worth of text in the window, some of it in other colours.
        for (int i = 0; i < 30; ++i)
            console_printf("cmd:%02d line of the TNC's text that fills the window\n", i);
        set_text_color(GREEN);
        console_printf("green after a read");
        set_text_color(WHITE + BLINK);
        console_printf("*");
        set_text_color(GREEN);
    }

    Snapshot snapshot() const
    {
        const Screen& s = fake.screen;
        return Snapshot{std::vector<Cell>(s.cells.begin(), s.cells.end()), s.window, s.cursor_x, s.cursor_y};
    }
    uint8_t next_attr()
    {
        console_printf("#");
        return fake.attr_at(where_x() - 1, where_y() + 1);  // the text window starts on row 2
    }
};

TEST_F(CommandScreen, BoxOverTheScreenAndTheScreenBackExactly)
{
    const Snapshot before = snapshot();
    std::string box;
    std::vector<uint8_t> box_attrs;
    fake.when_idle([&] {
        // The box as the sysop sees it while the key is awaited.
        for (int r = 5; r <= 15; ++r) {
            box += trimmed(fake.row(r).substr(19, 41)) + "|";
            box_attrs.push_back(fake.attr_at(20, r));
            box_attrs.push_back(fake.attr_at(60, r));
        }
        fake.key('x');
    });
    save_screen();
    show_command_list();
    restore_screen();

    EXPECT_EQ(box, "|"
                   "          LOCAL MODE COMMANDS:|"
                   "|"
                   "     <ESC> for this screen|"
                   "     CTRL B to toggle capture buffer|"
                   "     CTRL F to SEND an ASCII file|"
                   "     CTRL R to READ an ASCII file|"
                   "     CTRL D or CTRL K to exit KORVELIN|"
                   "     Press \"!\" to SHELL to DOS|"
                   "     Press a key to continue...|"
                   "|");
    for (uint8_t a : box_attrs)
        EXPECT_EQ(a, BOX);
    EXPECT_TRUE(snapshot() == before) << "after:\n" << fake.rows(1, 25);
    // New text is yellow on black, whatever the colour before ESC.
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

// Through the sysop's ESC: the key that closes the box goes nowhere, an extended key
// with both its codes.
TEST_F(CommandScreen, TheKeyThatClosesTheBoxIsDropped)
{
    for (int closing : {int{'x'}, F1, int{'\r'}}) {
        const Snapshot before = snapshot();
        fake.clear_events();
        fake.key(closing);
        sysop_key(ESC);
        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(key_waiting(), 0) << "key " << closing;
        EXPECT_EQ(fake.trace(), "") << "key " << closing;
    }
}

struct ShellCase {
    const char* name;
    const char* comspec;  // nullptr: unset
    const char* shell;
    const char* runs;
};

class Shells : public CommandScreen, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(Shells, RunsTheInterpreterAndRedrawsTheScreen)
{
    const ShellCase& c = GetParam();
    ScopedEnv comspec("COMSPEC", c.comspec);
    ScopedEnv shell("SHELL", c.shell);
    const std::string status_before = fake.row(1);
    const std::string bottom_before = fake.row(25);
    // The shell ends at 16:42: the status line shows the time of the return.
    fake.set_clock(DosClock{1992, 3, 7, 16, 42, 0, 0});
    fake.shell_result = std::string(c.name) != "CannotRun";
    fake.stdout_text.clear();
    fake.pauses.clear();

    dos_shell();

    ASSERT_EQ(fake.shells.size(), 1u);
    EXPECT_EQ(fake.shells[0], c.runs);
    EXPECT_EQ(session.returning_from_shell, 0);
    EXPECT_NE(fake.row(1).find("on at 4:42 pm"), std::string::npos) << fake.row(1);
    EXPECT_EQ(fake.row(1).substr(0, 40), status_before.substr(0, 40));
    EXPECT_EQ(fake.row(25), bottom_before);
    for (int r = 2; r <= 24; ++r)
        EXPECT_EQ(fake.trimmed_row(r), "") << "row " << r;
    // No introduction, no pause: only the layout.
    EXPECT_EQ(fake.stdout_text, "");
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Shells, ::testing::Values(
    ShellCase{"Comspec", "/bin/dash", "/bin/bash", "/bin/dash"},
    ShellCase{"LoginShell", nullptr, "/bin/bash", "/bin/bash"},
    ShellCase{"EmptyComspec", "", "/bin/zsh", "/bin/zsh"},
    ShellCase{"Neither", nullptr, nullptr, "/bin/sh"},
    ShellCase{"CannotRun", "/nonexistent/command.com", nullptr, "/nonexistent/command.com"}),
    CaseName{});
// clang-format on

// Where no shell can reach the sysop (a console served on a socket), none is started:
// the reason stands on a line of its own below the text, and the screen is otherwise
// as it was.
TEST_F(CommandScreen, WhereNoShellCanRunTheReasonIsShown)
{
    fake.no_shell = "No shell here.";
    const std::string status_before = fake.row(1);
    const std::string bottom_before = fake.row(25);
    ASSERT_EQ(where_y(), 23) << "the text has filled the window";

    dos_shell();

    EXPECT_TRUE(fake.shells.empty());
    EXPECT_EQ(fake.row(1), status_before);
    EXPECT_EQ(fake.row(25), bottom_before);
    // The window scrolled up by two: the text's last line, the reason, the cursor's line.
    EXPECT_EQ(fake.trimmed_row(22), "green after a read*") << "the text stays";
    EXPECT_EQ(fake.trimmed_row(23), "No shell here.");
    EXPECT_EQ(fake.trimmed_row(24), "");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 23);
}

// A capture left on across the shell is still shown on the redrawn bottom line.
TEST_F(CommandScreen, CaptureNoticeSurvivesTheShell)
{
    ScopedEnv comspec("COMSPEC", nullptr);
    session.capture_open = 1;
    dos_shell();
    EXPECT_NE(fake.row(25).find("DISK CAPTURE BUFFER OPEN"), std::string::npos);
    session.capture_open = 0;
}

}  // namespace
