// Every byte value a remote caller can send, 0 to 255, in every state of the relay:
// off the air, on the air, in chat with the sysop. What must hold: none of them
// reaches a function of the sysop's alone: no shell is run, no capture opened, no
// file sent or read, no command list shown, no local prompt waits for the sysop's
// keys, no file is made but the session log; and in a whole run of the real binary
// the session goes on afterwards as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"
#include "door_run.h"
#include "fake_driver.h"
#include "files.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "session/session.h"
#include "session_setup.h"
#include "text.h"
#include "tncsim_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int BBS = 0;
constexpr int TNC = 1;
constexpr uint8_t CTRL_X = 24;
constexpr uint8_t ESC = 27;

// What only the sysop's functions put on the local screen.
const std::vector<std::string> LOCAL_ONLY_TEXTS = {
    "LOCAL MODE COMMANDS", "FILENAME", "CAPTURE", "Exit KORVELIN.  Are you sure?", "XON/XOFF", "End of file",
};

std::set<std::string> files_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

enum class State { off_air, on_air, chat };

struct StateCase {
    const char* name;
    State state;
};

class EveryByte : public ::testing::TestWithParam<StateCase> {};

// One byte at a time through the relay loop against the scripted driver, which fails
// the run at once if anything waits for a key the sysop did not press.
TEST_P(EveryByte, ReachesNoFunctionOfTheSysops)
{
    const State state = GetParam().state;
    ScratchCwd dir("korvelin-caller-bytes");
    write_file("tnc-help.txt", "information\r\n");
    write_file("commands.txt", "help\r\n");
    const std::set<std::string> before = files_in(dir.path());
    for (int b = 0; b < 256; ++b) {
        FakeDriver fake;
        begin_bbs_session(BBS, TNC, "W1ABC");
        clear_text_window();
        fake.set_carrier(TNC, state == State::on_air);
        if (state == State::chat)
            fake.key(ESC);
        std::string bytes(1, static_cast<char>(b));
        if (b == CTRL_X && state == State::off_air)
            bytes += 'n';  // the caller's own answer to "Are you sure?"
        fake.when_idle([&] {
            fake.clear_events();  // what follows the opening
            fake.arrive(BBS, bytes);
        });
        fake.end_session_when_idle = true;
        relay_loop();

        // The byte was taken and went where a caller's byte goes: to the TNC, back to
        // the caller in chat, or to the caller's own commands.
        const bool command = b == '\t' || (state == State::off_air && (b == CTRL_X || b == '?' || b == '!'));
        const bool line_end = b == '\r' || b == '\n';
        const std::string byte(1, static_cast<char>(b));
        if (state == State::chat && !line_end) {
            EXPECT_EQ(fake.sent(BBS).substr(0, 1), byte) << "byte " << b;
        } else if (state != State::chat && !command) {
            EXPECT_EQ(fake.sent(TNC).substr(0, 1), byte) << "byte " << b;
        }

        EXPECT_TRUE(fake.shells.empty()) << "byte " << b << " ran a shell";
        EXPECT_EQ(session.capture_open, 0) << "byte " << b << " opened the capture";
        EXPECT_EQ(relay.capture_file, nullptr) << "byte " << b;
        const std::string screen = fake.rows(1, 25);
        for (const std::string& text : LOCAL_ONLY_TEXTS)
            EXPECT_EQ(screen.find(text), std::string::npos) << "byte " << b << " brought up \"" << text << "\"\n"
                                                            << screen;
        std::set<std::string> now = files_in(dir.path());
        now.erase("tnc.log");
        EXPECT_EQ(now, before) << "byte " << b << " made a file";
        if (::testing::Test::HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(States, EveryByte,
                         ::testing::Values(StateCase{"OffTheAir", State::off_air}, StateCase{"OnTheAir", State::on_air},
                                           StateCase{"InChat", State::chat}),
                         CaseName{});

// The real binary, the TNC played by tncsim: the caller sends every byte value but
// CTRL X, the XON that undoes its own XOFF, then talks to the TNC and leaves. The
// shell is a program that would leave a mark.
TEST(EveryByteInAWholeRun, TheSessionGoesOnAndNothingLocalRuns)
{
    ScratchDir scratch("korvelin-caller-bytes-run");
    const fs::path dir = scratch.path();
    door_run::write_listed_caller(dir);
    const fs::path shell = dir / "shell.sh";
    write_file(shell, "#!/bin/sh\ntouch '" + (dir / "SHELL-RAN").string() + "'\n");
    fs::permissions(shell, fs::perms::owner_all);
    RecordingTnc tnc;
    ASSERT_GT(tnc.port(), 0);
    const std::set<std::string> before = files_in(dir);

    DoorRun run(dir, {"BBS=1", "TNC=2"},
                {{"FOSSIL_COM2", "rfc2217://127.0.0.1:" + std::to_string(tnc.port())},
                 {"COMSPEC", shell.string()},
                 {"SHELL", shell.string()}},
                CallerLine::fd);
    ASSERT_TRUE(door_run::relay_running(run, "W1ABC")) << shown(run.caller()) << run.err();

    std::string every;
    for (int b = 0; b < 256; ++b)
        if (b != CTRL_X)
            every += static_cast<char>(b);
    run.type(every);
    run.type("\x11");  // the caller's XOFF (0x13) held the door's output to it
    run.until([] { return false; }, 1000);
    const std::size_t seen = run.caller().size();
    run.type("\x03mycall\r");
    ASSERT_TRUE(run.until([&] {
        const std::size_t at = run.caller().find("MYCALL W1ABC", seen);
        return at != std::string::npos && run.caller().find("cmd:", at) != std::string::npos;
    })) << shown(run.caller().substr(seen))
        << run.err();

    run.type("\x18");
    ASSERT_TRUE(run.until([&] { return run.caller().find("Are you sure? ", seen) != std::string::npos; }));
    run.type("y");
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.err();
    EXPECT_FALSE(fs::exists(dir / "SHELL-RAN")) << "the caller ran the sysop's shell";
    std::set<std::string> after = files_in(dir);
    after.erase("tnc.log");
    EXPECT_EQ(after, before) << "the caller's bytes made a file";
    for (const std::string& text : LOCAL_ONLY_TEXTS)
        EXPECT_EQ(run.caller().find(text), std::string::npos) << text;
}

}  // namespace
