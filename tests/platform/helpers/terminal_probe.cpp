// Holds the controlling terminal with a Terminal, for the terminal tests that watch it
// from outside (tmux). Draws the fixture screen (and again after a resize), then logs
// every key it reads to
// <dir>/log as "key N" and obeys a few of them:
//   d  changes the bottom-right cell and draws again ("drawn 2")
//   s  suspends, runs "stty -g > <dir>/during" as a shell would, resumes ("resumed")
//   q  ends, as <ending> says: "close" calls close() and returns, "exit" calls exit()
//      without close(), "destroy" returns and leaves it to the destructor.
// Ends by itself after a minute without keys, so that it can never hang a test.

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"
#include "terminal_fixture.h"

namespace {

std::string log_path;

void log_line(const std::string& line)
{
    FILE* f = std::fopen(log_path.c_str(), "a");
    if (f == nullptr)
        return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: terminal_probe <dir> close|exit|destroy\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string ending = argv[2];
    log_path = dir + "/log";

    Screen screen = terminal_fixture();
    {
        Terminal terminal;
        if (!terminal.open(nullptr)) {
            log_line("no terminal");
            return 2;
        }
        terminal.draw(screen);
        log_line("drawn 1");

        bool quit = false;
        int idle_rounds = 0;
        while (!quit && idle_rounds < 300) {
            // Keys are looked for after every wake, a signal's too: a resize comes
            // as a key from curses after its SIGWINCH.
            pollfd p{terminal.fd(), POLLIN, 0};
            if (poll(&p, 1, 200) == 0)
                ++idle_rounds;
            else
                idle_rounds = 0;
            for (int key = terminal.read_key(); key >= 0 && !quit; key = terminal.read_key()) {
                log_line("key " + std::to_string(key));
                if (key == 'd') {
                    screen.at(SCREEN_COLS - 1, SCREEN_ROWS - 1) = Cell{0xDB, 0x4E};
                    ++screen.generation;
                    terminal.draw(screen);
                    log_line("drawn 2");
                } else if (key == 's') {
                    terminal.suspend();
                    std::string command = "stty -g > " + dir + "/during";
                    if (std::system(command.c_str()) != 0)
                        log_line("stty failed");
                    terminal.resume(screen);
                    log_line("resumed");
                } else if (key == 'q') {
                    quit = true;
                }
            }
        }
        if (ending == "close") {
            terminal.close();
            log_line("closed");
        } else if (ending == "exit") {
            log_line("exiting");
            std::exit(3);
        }
    }
    log_line("ended");
    return 0;
}
