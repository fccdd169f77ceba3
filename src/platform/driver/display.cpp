#include "platform/driver/display.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/clock.h"
#include "platform/remote/remote_socket.h"

namespace {

// A terminal that had no key is asked again after this long, unless a wait's poll
// sees one first.
constexpr long long KEY_LOOK_US = 1000;

// A key sequence half read (a lone ESC) is looked at again this soon.
constexpr int KEY_RETRY_MS = 5;
constexpr int KEY_RETRY_SPAN_MS = 100;

// Standard output that nobody reads is given up after this long.
constexpr int STDOUT_PATIENCE_MS = 5000;

// The descriptors of the sleep that are the display's.
constexpr int TERMINAL_TAG = 0;
constexpr int REMOTE_TAG = 1;

void write_all(int fd, std::string_view text)
{
    long long give_up = monotonic_ms() + STDOUT_PATIENCE_MS;
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && monotonic_ms() < give_up) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        return;
    }
}

// Whether two descriptors are one file (a terminal both name, a log both go to).
bool same_file(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

}  // namespace

Display::Display(Screen& screen, const SessionLabel& label, const Ports& ports, const Shell& shell)
    : screen_(screen), ports_(ports), shell_(shell), remote_(screen, label)
{
}

bool Display::prepare(std::string& why)
{
    const char* value = std::getenv("FOSSIL_CONSOLE");
    if (value == nullptr || !names_remote_console(value) || remote_.active() || closed_)
        return true;
    std::string path;
    if (!remote_socket_path(value, getpid(), path, why) || !remote_.open(path, why, names_directory_of_runs(value))) {
        why = std::string("FOSSIL_CONSOLE=") + value + ": " + why;
        return false;
    }
    return true;
}

void Display::open_terminal()
{
    tried_ = true;
    const char* device = std::getenv("FOSSIL_CONSOLE");
    if (device != nullptr && std::strcmp(device, "none") == 0)
        return;
    // Served on a socket: normally taken at start-up, where a place that cannot be
    // had ends the run; here, without that, the console is headless.
    if (device != nullptr && names_remote_console(device)) {
        std::string ignored;
        prepare(ignored);
        return;
    }
    bool named = device != nullptr && *device != '\0';
    // With the caller on our standard streams, the controlling terminal may well be
    // the caller's: the local screen must be named to be drawn at all.
    if (!named && ports_.stdio_mapped())
        return;
    terminal_.open(named ? device : nullptr);
}

int Display::read_terminal_key(long long now_us)
{
    terminal_ready_ = false;
    int key = terminal_.read_key();
    if (key < 0)
        terminal_look_us_ = now_us + KEY_LOOK_US;
    return key;
}

void Display::draw(long long now_us, bool force)
{
    if (closed_ || shell_.running())
        return;
    if (screen_.generation == drawn_generation_ && screen_.bells == drawn_bells_)
        return;
    long long now = now_us / 1000;
    if (!force && now - last_draw_ < DRAW_MS)
        return;
    ensure_terminal();
    if (terminal_.active())
        terminal_.draw(screen_);
    remote_.show(now_us);
    drawn_generation_ = screen_.generation;
    drawn_bells_ = screen_.bells;
    last_draw_ = now;
}

void Display::service(long long now_us)
{
    if (now_us / 1000 - last_draw_ >= DRAW_MS)
        draw(now_us, false);
    remote_.service(now_us);
}

void Display::watch_terminal(PollSet& set, long long now_us)
{
    if (terminal_.active() && pending_key_ < 0 && !shell_.running() && terminal_.fd() >= 0) {
        set.add(terminal_.fd(), POLLIN, this, TERMINAL_TAG);
        if (now_us / 1000 < key_retry_until_)
            set.cap(KEY_RETRY_MS * 1000LL);
    }
}

void Display::watch_remote(PollSet& set, long long now_us)
{
    remote_.add_to_poll(set.fds, now_us, set.timeout_us);
    set.owners.resize(set.fds.size(), {this, REMOTE_TAG});
}

void Display::ready(int tag, short /*revents*/, long long now_us)
{
    if (tag == REMOTE_TAG) {
        remote_.wake();
        return;
    }
    terminal_ready_ = true;
    fetch_key(now_us);
    if (pending_key_ < 0)
        key_retry_until_ = now_us / 1000 + KEY_RETRY_SPAN_MS;
}

int Display::stdout_target()
{
    // Once the program has begun to draw its screen (the local introduction clears it
    // first), what it prints belongs on that screen: the terminal is taken now, or the
    // text would go to the plain terminal and vanish under the first drawing.
    if (screen_.generation != 0)
        ensure_terminal();
    if (ours() && !shell_.running())
        return -1;
    // With the caller on standard output, the program's own texts go where the BBS
    // logs them.
    return ports_.stdio_mapped() ? STDERR_FILENO : STDOUT_FILENO;
}

void Display::stdout_write(std::string_view text)
{
    const int fd = stdout_target();
    if (fd < 0)
        write_to_screen(text);
    else
        write_all(fd, text);
}

void Display::fatal_write(std::string_view text)
{
    const int fd = stdout_target();
    stdout_write(text);
    if (fd >= 0 && same_file(fd, STDERR_FILENO))
        return;
    // Written over a terminal the driver has drawn on, the text would be gone with
    // the screen: it waits until the terminal is put back.
    if (terminal_.active())
        last_words_.append(text);
    else
        write_all(STDERR_FILENO, text);
}

// Standard output while the screen is ours: written at the cursor as DOS wrote it,
// over the whole screen and not the window, in the attributes already there.
void Display::write_to_screen(std::string_view text)
{
    Screen& s = screen_;
    int col = 0;
    int row = 0;
    screen_cursor(s, col, row);
    const TextArea whole{.keep_attr = true, .tabs = true};
    for (char c : text)
        put_text(s, whole, col, row, static_cast<uint8_t>(c));
    // The console keeps its cursor inside the window.
    int w = s.window.right - s.window.left + 1;
    int h = s.window.bottom - s.window.top + 1;
    s.cursor_x = std::clamp(col - (s.window.left - 1) + 1, 1, w);
    s.cursor_y = std::clamp(row - (s.window.top - 1) + 1, 1, h);
    ++s.generation;
}

std::string Display::why_no_shell()
{
    ensure_terminal();
    // The sysop's terminal is at the other end of the socket, out of a shell's reach.
    if (remote_.active() && !terminal_.active())
        return "No shell: this console is served on a socket, and a shell needs a terminal.";
    return {};
}

void Display::resume(const Screen& screen, bool redrawn)
{
    terminal_.resume(screen);
    if (redrawn) {
        drawn_generation_ = screen.generation;
        drawn_bells_ = screen.bells;
    }
}

void Display::close()
{
    closed_ = true;
    terminal_.close();
    remote_.close();
    if (!last_words_.empty())
        write_all(STDERR_FILENO, last_words_);
    last_words_.clear();
}
