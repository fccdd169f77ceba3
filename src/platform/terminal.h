// The sysop's terminal: draws the console's cell model with ncurses and turns the
// terminal's keys into PC key codes. The only place that knows curses.
#pragma once

#include <cstdint>
#include <memory>

#include "seam/screen.h"

class Terminal {
public:
    Terminal();
    ~Terminal();  // puts the terminal back as it was
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal: `device` is a terminal's path, or nullptr for the controlling
    // terminal. False when there is none to be had (the console then runs headless).
    bool open(const char* device);
    bool active() const { return active_; }  // asked on every key check of the relay
    void close();                            // puts the terminal back; safe to call twice

    int fd() const;  // the descriptor keys arrive on, for poll(); -1 when not active

    // Draws what changed since the last draw, in one refresh; rings the bell for BELs
    // written since then. Cheap when nothing changed. A terminal smaller than the
    // screen shows one line that says so instead, and the screen again once it is
    // large enough.
    void draw(const Screen& screen);

    // After the terminal's size changed (SIGWINCH, where curses is not told of it
    // itself): curses takes the new size and the last screen is drawn whole again.
    // A resize that curses sees comes in as a key, and read_key() does the same.
    void fit();

    // The next key as a PC key code (ASCII low byte, scan code high byte), or -1 when
    // none is waiting. Never blocks, but for the short wait that tells a lone ESC from
    // the start of a key's escape sequence. Curses may hold keys it has already read, so
    // call it until it answers -1 before waiting for fd() to become readable.
    int read_key();

    // Leaves curses mode for a program that wants the plain terminal (the shell), and
    // comes back to a fully redrawn screen.
    void suspend();
    void resume(const Screen& screen);

private:
    void redraw();  // the last screen drawn, whole

    struct State;
    std::unique_ptr<State> state_;
    bool active_ = false;  // curses has the terminal
};
