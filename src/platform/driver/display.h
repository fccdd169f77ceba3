// Where the screen model is shown and the keys come from: the sysop's terminal
// (terminal.h), or the remote console served on a socket (FOSSIL_CONSOLE=unix:...),
// or nothing (headless). The screen is drawn when the program is about to wait, and
// otherwise at most every DRAW_MS, never per character; a key is taken when the
// program looks for one. Standard output goes here too once the screen is the
// driver's. The times are the driver's, handed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/driver/ports.h"
#include "platform/driver/shell.h"
#include "platform/driver/wait.h"
#include "platform/remote/remote_console.h"
#include "platform/terminal.h"
#include "seam/driver.h"

class Display : public WaitSource {
public:
    // The screen is drawn at most this often while the program runs without waiting.
    static constexpr int DRAW_MS = 20;

    // `ports` says whether the caller may be on our terminal (a stdio line), `shell`
    // whether a shell has the terminal now.
    Display(Screen& screen, const SessionLabel& label, const Ports& ports, const Shell& shell);

    // The remote console's place, taken at start-up (Driver::prepare_console).
    bool prepare(std::string& why);
    // The terminal, taken when the screen is first drawn, a key first looked for, or
    // something printed once the screen is begun.
    void ensure_terminal()
    {
        if (!tried_ && !closed_)
            open_terminal();
    }
    bool ours() const { return terminal_.active() || remote_.active(); }
    bool on_terminal() const { return terminal_.active(); }
    int terminal_fd() const { return terminal_.fd(); }

    // A key into pending(), if one has come: from the terminal (asked again once its
    // poll says it has one, or a moment later: a program busy with a line looks for a
    // key on every pass) or from the remote console.
    void fetch_key(long long now_us)
    {
        if (pending_key_ >= 0 || shell_.running())
            return;
        int key = -1;
        if (terminal_.active()) {
            if (!terminal_ready_ && now_us < terminal_look_us_)
                return;
            key = read_terminal_key(now_us);
        } else {
            key = remote_.take_key();
        }
        if (key >= 0) {
            pending_key_ = key;
            ++key_arrivals_;
        }
    }
    int pending() const { return pending_key_; }
    // The pending key, taken (0 when there is none).
    int take_key()
    {
        int key = pending_key_ >= 0 ? pending_key_ : 0;
        pending_key_ = -1;
        return key;
    }
    uint64_t key_arrivals() const { return key_arrivals_; }

    // Draws what changed, unless a frame was drawn less than DRAW_MS ago (`force`:
    // whenever).
    void draw(long long now_us, bool force);
    // The part of the driver's service that is the display's: a frame due, and the
    // remote console's connections.
    void service(long long now_us);

    // What the sleep watches: the terminal, and (once the timeout is known, the screen
    // drawn first) the remote console's descriptors.
    void watch_terminal(PollSet& set, long long now_us);
    void watch_remote(PollSet& set, long long now_us);
    void ready(int tag, short revents, long long now_us) override;

    // Standard output of the program (Driver::stdout_write, fatal_write).
    void stdout_write(std::string_view text);
    void fatal_write(std::string_view text);
    std::string why_no_shell();

    // The terminal left to a shell, and taken back (`redrawn`: what it shows is the
    // model as it is now).
    void suspend() { terminal_.suspend(); }
    void resume(const Screen& screen, bool redrawn);
    // The program ends: the terminal put back, the sysop told, the last words said.
    void close();

private:
    void open_terminal();
    int read_terminal_key(long long now_us);
    // Where standard output goes now: the screen (-1) once it is the driver's, else a
    // descriptor.
    int stdout_target();
    void write_to_screen(std::string_view text);

    Screen& screen_;
    const Ports& ports_;
    const Shell& shell_;
    Terminal terminal_;
    RemoteConsole remote_;  // FOSSIL_CONSOLE=unix:...
    bool tried_ = false;    // the terminal has been asked for
    bool closed_ = false;
    int pending_key_ = -1;
    bool terminal_ready_ = false;     // the last sleep saw the terminal readable
    long long terminal_look_us_ = 0;  // a terminal found with no key is asked again then
    long long key_retry_until_ = 0;
    uint64_t key_arrivals_ = 0;
    uint32_t drawn_generation_ = 0;
    uint32_t drawn_bells_ = 0;
    long long last_draw_ = 0;
    // Messages that end the run, for standard error once the terminal is put back.
    std::string last_words_;
};
