// The local console served on a socket, in this process: the socket's place and mode,
// what each connection is told, the one sysop who gets the screen and whose keys come
// back, a sysop's side that stops reading (merged frames, then dropped), and the end.
// The server is given its clock by the test, so that long waits take no time.

#include "platform/remote/remote_console.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "platform/remote/remote_socket.h"
#include "scratch_dir.h"

namespace {

constexpr int ANSWER_MS = 2000;

// One connection of the test's, as the attach makes it.
struct Client {
    std::string why;  // before fd: the connect says why into it
    RemoteReader reader;
    Fd owned;
    int fd = -1;

    explicit Client(const std::string& path) : owned(connect_remote_socket(path, why)), fd(owned.get()) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool next(RemoteMessage& type, std::string& payload, int ms = ANSWER_MS)
    {
        return receive_remote_message(fd, reader, type, payload, ms, why);
    }
    RemoteMessage next_type(std::string& payload)
    {
        RemoteMessage type{};
        EXPECT_TRUE(next(type, payload)) << why;
        return type;
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Everything there is to read until the end of the connection.
    std::string drain(bool& ended)
    {
        std::string all;
        ended = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ANSWER_MS) <= 0)
                return all;
            char buffer[65536];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                ended = true;
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// A whole screen of one character, so that every row changes with the next.
void fill(Screen& screen, uint8_t ch)
{
    for (Cell& c : screen.cells)
        c = Cell{ch, 0x1E};
    ++screen.generation;
}

class ConsoleServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        label.local = false;
        label.caller = "John Smith";
        label.callsign = "W1ABC";
        fill(screen, 'a');
    }

    // What a driver call does: the server looks at its connections.
    void pump(int times = 3)
    {
        for (int i = 0; i < times; ++i) {
            now_us += 1000;
            server.wake();
            server.service(now_us);
        }
    }
    // A frame's time later (frames go no more often), the server looks again.
    void next_frame_time()
    {
        now_us += RemoteConsole::FRAME_MS * 1000LL;
        server.wake();
        server.service(now_us);
    }

    void serve()
    {
        std::string why;
        ASSERT_TRUE(server.open(path, why)) << why;
    }

    // A sysop who has connected, been told who the session is and taken the screen,
    // with its first frame (the whole screen) in `got`.
    std::unique_ptr<Client> sysop_attached(Screen& got)
    {
        auto c = std::make_unique<Client>(path);
        attach(*c, got);
        return c;
    }

    // Connects, reads the hello and takes the screen; the whole first frame is read.
    void attach(Client& c, Screen& got)
    {
        ASSERT_GE(c.fd, 0) << c.why;
        pump();
        std::string payload;
        ASSERT_EQ(c.next_type(payload), RemoteMessage::hello);
        c.send(remote_message(RemoteMessage::attach));
        pump();
        ASSERT_EQ(c.next_type(payload), RemoteMessage::frame);
        uint32_t bells = 0;
        ASSERT_TRUE(apply_frame(payload, got, bells));
    }

    ScratchDir dir{"korvelin-console-server"};
    std::string path = dir.file("console.sock");
    Screen screen;
    SessionLabel label;
    RemoteConsole server{screen, label};
    long long now_us = 1'000'000'000;
};

TEST(ConsoleSocketPath, UnixPathOrOneSocketPerRunInADirectory)
{
    struct Case {
        const char* value;
        const char* path;  // nullptr: refused
    };
    const std::string too_long = "unix:/" + std::string(120, 'x');
    const Case cases[] = {
        {"unix:/run/korvelin/node1.sock", "/run/korvelin/node1.sock"},
        {"unix:/run/korvelin/", "/run/korvelin/korvelin-4242.sock"},
        {"unix:relative.sock", "relative.sock"},
        {"unix:", nullptr},
        {too_long.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        std::string path;
        std::string why;
        bool ok = remote_socket_path(c.value, 4242, path, why);
        EXPECT_EQ(ok, c.path != nullptr) << c.value << ": " << why;
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        } else {
            EXPECT_FALSE(why.empty()) << c.value;
        }
    }
    EXPECT_TRUE(names_remote_console("unix:/x"));
    EXPECT_FALSE(names_remote_console("/dev/pts/3"));
    EXPECT_TRUE(names_directory_of_runs("unix:/run/korvelin/"));
    EXPECT_FALSE(names_directory_of_runs("unix:/run/korvelin/node1.sock"));
    EXPECT_FALSE(names_directory_of_runs("unix:"));
    EXPECT_FALSE(names_directory_of_runs("/run/korvelin/"));
}

TEST_F(ConsoleServerTest, TheSocketIsOnlyItsOwnersAndGoesAtTheEnd)
{
    // Whatever the umask lets through, the socket is made 0600.
    mode_t old_mask = ::umask(0);
    std::string why;
    bool opened = server.open(dir.file("nodes/") + "node1.sock", why);
    ::umask(old_mask);
    ASSERT_TRUE(opened) << why;
    struct stat st {};
    ASSERT_EQ(::lstat(server.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The directory it was asked to be in was made, for its owner only.
    ASSERT_EQ(::stat(dir.file("nodes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(server.path() + ".lock")) << "the place's lock goes once it is taken";

    const std::string at = server.path();
    server.close();
    EXPECT_FALSE(std::filesystem::exists(at));
}

TEST_F(ConsoleServerTest, AStaleSocketIsReplacedALiveOneAndAnythingElseRefused)
{
    // The socket of a run that died: nobody listens on it.
    {
        const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    std::string why;
    ASSERT_TRUE(server.open(path, why)) << why;

    // A second run at the same place is refused, and told who is there (the first
    // answers from a thread of its own here, as another process would).
    Screen other_screen;
    RemoteConsole second(other_screen, label);
    std::atomic<bool> asking{true};
    std::thread first_run([&] {
        while (asking) {
            pump(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool refused = !second.open(path, why);
    asking = false;
    first_run.join();
    EXPECT_TRUE(refused);
    EXPECT_NE(why.find("a live session (process " + std::to_string(::getpid()) + ") is served there"),
              std::string::npos)
        << why;
    EXPECT_TRUE(std::filesystem::exists(path)) << "the live session's socket stays";

    // A file that is not a socket is never removed.
    write_file(dir.file("notes"), "keep me");
    EXPECT_FALSE(second.open(dir.file("notes"), why));
    EXPECT_NE(why.find("is not a socket"), std::string::npos) << why;
    EXPECT_EQ(read_file(dir.file("notes")), "keep me");

    // Someone removed ours and another run took the place: ours goes, theirs stays.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(second.open(path, why)) << why;
    server.close();
    EXPECT_TRUE(std::filesystem::exists(path));
    second.close();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConsoleServerTest, EveryConnectionIsToldWhoTheSessionIs)
{
    serve();
    Screen got;
    auto first = sysop_attached(got);

    Client looking(path);
    pump();
    std::string payload;
    ASSERT_EQ(looking.next_type(payload), RemoteMessage::hello);
    RemoteHello hello;
    ASSERT_TRUE(parse_hello(payload, hello));
    EXPECT_EQ(hello.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_FALSE(hello.local);
    EXPECT_TRUE(hello.taken);
    EXPECT_EQ(hello.caller, "John Smith");
    EXPECT_EQ(hello.callsign, "W1ABC");
    EXPECT_LE(std::abs(hello.since - static_cast<int64_t>(::time(nullptr))), 5);
}

TEST_F(ConsoleServerTest, TheSysopGetsTheScreenThenItsChangesMergedAndTheirKeysComeBack)
{
    serve();
    Screen got;
    auto sysop = sysop_attached(got);
    EXPECT_EQ(got.cells, screen.cells);
    EXPECT_TRUE(server.attached());

    // A change: only its row goes.
    screen.at(3, 7) = Cell{'Z', 0x4F};
    screen.cursor_x = 9;
    ++screen.generation;
    server.show(now_us);
    next_frame_time();
    std::string payload;
    ASSERT_EQ(sysop->next_type(payload), RemoteMessage::frame);
    EXPECT_EQ(payload.size(), 7u + 1 + 2 * SCREEN_COLS);
    uint32_t bells = 0;
    ASSERT_TRUE(apply_frame(payload, got, bells));
    EXPECT_EQ(got.cells, screen.cells);
    EXPECT_EQ(got.cursor_x, 9);

    // Changes within one frame's time go together, in the next frame.
    screen.at(0, 1) = Cell{'B', 0x4F};
    ++screen.generation;
    server.show(now_us);
    screen.at(0, 2) = Cell{'C', 0x4F};
    ++screen.generation;
    server.show(now_us);
    RemoteMessage type{};
    EXPECT_FALSE(sysop->next(type, payload, 50)) << "not before its time";
    next_frame_time();
    ASSERT_EQ(sysop->next_type(payload), RemoteMessage::frame);
    EXPECT_EQ(payload.size(), 7u + 2 * (1 + 2 * SCREEN_COLS));
    ASSERT_TRUE(apply_frame(payload, got, bells));
    EXPECT_EQ(got.cells, screen.cells);

    // Keys, the extended ones with their scan codes, in the order typed.
    sysop->send(key_message(27) + key_message(0x4800) + key_message('a'));
    pump();
    EXPECT_EQ(server.take_key(), 27);
    EXPECT_EQ(server.take_key(), 0x4800);
    EXPECT_EQ(server.take_key(), 'a');
    EXPECT_EQ(server.take_key(), -1);
}

TEST_F(ConsoleServerTest, OneSysopAtATime)
{
    serve();
    Screen got;
    auto first = sysop_attached(got);

    Client second(path);
    pump();
    std::string payload;
    ASSERT_EQ(second.next_type(payload), RemoteMessage::hello);
    second.send(remote_message(RemoteMessage::attach));
    pump();
    ASSERT_EQ(second.next_type(payload), RemoteMessage::taken);
    bool ended = false;
    second.drain(ended);
    EXPECT_TRUE(ended) << "told, and let go";

    // The first detaches: the screen is free for the next.
    first.reset();
    pump();
    EXPECT_FALSE(server.attached());
    auto third = sysop_attached(got);
    EXPECT_TRUE(server.attached());
}

TEST_F(ConsoleServerTest, FramesForASysopWhoDoesNotReadAreMergedIntoTheLatest)
{
    serve();
    Screen got;
    auto sysop = sysop_attached(got);

    // Two thousand whole screens over four seconds, 8 MB were they all sent.
    for (int i = 0; i < 2000; ++i) {
        fill(screen, static_cast<uint8_t>('a' + i % 26));
        server.show(now_us);
        if (i % 10 == 9)
            next_frame_time();
    }
    screen.at(0, 0) = Cell{'!', 0x4F};
    ++screen.generation;
    server.show(now_us);

    // What it finds when it reads at last: no more than the system's buffer and a
    // frame or two, and then, as soon as there is room, the screen as it is now.
    std::string all;
    RemoteMessage type{};
    std::string payload;
    std::size_t frames = 0;
    while (got.cells != screen.cells) {
        ASSERT_TRUE(sysop->next(type, payload)) << sysop->why << " after " << frames << " frames";
        ASSERT_EQ(type, RemoteMessage::frame);
        uint32_t bells = 0;
        ASSERT_TRUE(apply_frame(payload, got, bells));
        all += payload;
        ++frames;
        next_frame_time();
    }
    EXPECT_LT(all.size(), 256u * 1024) << frames << " frames";
    EXPECT_TRUE(server.attached());
}

TEST_F(ConsoleServerTest, ASysopWhoStopsReadingForLongIsDropped)
{
    serve();
    Screen got;
    auto sysop = sysop_attached(got);
    // A second of whole screens: what the system holds for it fills, and stays full.
    for (int i = 0; i < 1000 / RemoteConsole::FRAME_MS; ++i) {
        fill(screen, static_cast<uint8_t>('a' + i % 26));
        server.show(now_us);
        next_frame_time();
    }
    const long long full_by = now_us;
    now_us = full_by + (RemoteConsole::STALL_MS - 1000) * 1000LL - 1000;
    pump(1);
    EXPECT_TRUE(server.attached()) << "not yet";
    now_us = full_by + RemoteConsole::STALL_MS * 1000LL;
    pump(1);
    EXPECT_FALSE(server.attached());
    bool ended = false;
    sysop->drain(ended);
    EXPECT_TRUE(ended);

    auto next = sysop_attached(got);
    EXPECT_TRUE(server.attached());
}

TEST_F(ConsoleServerTest, TheEndIsToldToEveryoneAndTheSocketGoes)
{
    serve();
    Screen got;
    auto sysop = sysop_attached(got);
    Client looking(path);
    pump();
    std::string payload;
    ASSERT_EQ(looking.next_type(payload), RemoteMessage::hello);

    fill(screen, 'z');  // the last words on the screen, not yet drawn
    server.close();
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(sysop->next_type(payload), RemoteMessage::frame);
    uint32_t bells = 0;
    ASSERT_TRUE(apply_frame(payload, got, bells));
    EXPECT_EQ(got.cells, screen.cells);
    EXPECT_EQ(sysop->next_type(payload), RemoteMessage::ended);
    EXPECT_EQ(looking.next_type(payload), RemoteMessage::ended);

    Client late(path);
    EXPECT_LT(late.fd, 0);
    EXPECT_NE(late.why.find("no session there"), std::string::npos) << late.why;
}

}  // namespace
