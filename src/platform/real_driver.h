// The driver for Linux: the serial lines of the port map (port_map.h), the sysop's
// terminal (terminal.h), the DOS services, the watchdog and the signals a BBS sends.
//
// One thread. Where the FOSSIL driver filled and drained its buffers under
// interrupts, this one does it whenever the program calls it; and whenever it has to
// wait (for room, for output to drain, for a key, for a pause, for input) it waits in
// poll() over every open line, the terminal and the signals, so that lines keep
// receiving, the watchdog keeps watching and the screen is drawn while it waits.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line.h"
#include "platform/lines/line_source.h"
#include "platform/lines/revival.h"
#include "platform/port_map.h"
#include "platform/remote/remote_console.h"
#include "platform/terminal.h"
#include "seam/driver.h"

class RealDriver : public Driver {
public:
    RealDriver();            // takes SIGHUP, SIGTERM, SIGINT and SIGPIPE
    ~RealDriver() override;  // shuts down and gives the signals back
    RealDriver(const RealDriver&) = delete;
    RealDriver& operator=(const RealDriver&) = delete;

    bool port_valid(int port, std::string& why) override;
    bool open(int port) override;
    std::string open_error(int port) override;
    std::string describe(int port) override;
    bool port_named(int port) override;
    bool name_port(int port, const std::string& value, std::string& why) override;
    bool is_connected_stream(long handle) override;
    void close(int port) override;
    void set_line(int port, uint8_t line_code) override;
    void send(int port, uint8_t byte) override;
    int receive(int port) override;
    int peek(int port) override;
    uint16_t status(int port) override;
    void flush(int port) override;
    void purge_output(int port) override;
    void purge_input(int port) override;
    void flow_control(int port, uint8_t mask) override;
    void watchdog(int port, bool on) override;
    void wait_tx(int port) override;
    bool gathering(int port) override;
    bool line_event(LineEvent& event) override;
    bool reach_line(int port, int ms) override;

    int key_peek() override;
    int key_read() override;

    WaitResult wait_input(int timeout_ms) override;

    void pause_ms(int ms) override;
    DosClock clock() override;
    void stdout_write(std::string_view text) override;
    void fatal_write(std::string_view text) override;
    bool run_shell(const char* program) override;
    std::string why_no_shell() override;

    void end_within(int ms) override;
    int end_ms_left() override;
    void shutdown() override;
    bool prepare_console(std::string& why) override;

    // How long a hang-up may take over, from the moment it is noticed: the BBS allows
    // five seconds between SIGHUP and SIGTERM, and a TNC that will not drop its link
    // or a line held by flow control must not keep the TNC from getting its callsign
    // back, or the program from ending, within them.
    static constexpr int HANGUP_GRACE_MS = 4000;
    // A further SIGHUP or SIGTERM while the program is ending leaves it this long.
    static constexpr int LAST_WORD_MS = 500;
    // A connect under way is looked at this often while the program keeps busy.
    static constexpr int CONNECT_LOOK_MS = 100;
    // The screen is drawn at most this often while the program runs without waiting.
    static constexpr int DRAW_MS = 20;
    // A line closes after at most this long waiting for its output to leave.
    static constexpr int CLOSE_DRAIN_MS = 2000;
    // A program that keeps calling without waiting has the clock read once in this
    // many calls, so that the time moves on for the batching, the screen and the
    // watchdog at a fraction of a read a call: a busy relay makes six calls a
    // character, so this is some ten characters, a few microseconds. A flush after a
    // quiet spell reads it itself, and each wait before it starts and after each
    // sleep.
    static constexpr int CLOCK_CALLS = 64;
    // Line events not taken are kept up to this many, the oldest dropped first.
    static constexpr std::size_t LINE_EVENTS_KEPT = 64;

private:
    struct Port {
        std::unique_ptr<Line> line;
        bool watchdog = false;
        std::string error;
        // A line the watchdog does not watch is had again when it dies (revival.h).
        std::unique_ptr<LineSource> source;
        Revival revival;
        bool connect_ready = false;     // the wait saw a connect under way get somewhere
        long long connect_look_ms = 0;  // when a connect under way is looked at anyway
        long long carrier_look_us = 0;  // when the watchdog next looks at a carrier poll cannot see
        bool hurried = false;           // the program's end has had its try at once (reach_line)
    };

    Line* line(int port);
    bool in_map(int port) const { return port >= 0 && port < PORT_MAP_SIZE; }
    // What a serial operation does first: service(), then the port's line, if open.
    Line* serviced_line(int port);
    // A wait on a line's output ends for a key while the far end holds the line up.
    bool key_while_held(Line& l);
    // The parts of send() and flush() that wait, kept out of the calls that do not.
    [[gnu::noinline]] void send_when_room(int port, uint8_t byte);
    [[gnu::noinline]] void flush_now(int port, Line& l);
    // What the port map says of a port: its FOSSIL_COMn, or the value name_port gave
    // it, or nullptr (the default device).
    const char* port_value(int port) const;

    // Everything a driver call does first: the signals; and, each time the clock has
    // been read (every CLOCK_CALLS calls, by a flush, after every sleep), the
    // watchdog, the lines being had again, overdue output and the screen.
    void service();
    void service_due();  // the part of service() that is not always nothing
    void read_clock();
    void check_interrupt();  // SIGINT, at keyboard checks as DOS checked for Ctrl-C
    // The watchdog's look at a line: dead, or its carrier known to be gone; a carrier
    // that poll cannot see is looked at every Line::CARRIER_LOOK_US.
    bool carrier_gone(Port& p);
    void write_deferred();  // what the streams keep back goes now
    [[noreturn]] void hang_up();
    // The end's bound: from now, or sooner when one is already set.
    void bound_end(long long deadline_ms);
    // Past the end's bound, a line whose output has not left is given up, so that
    // nothing waits on it any more.
    void give_up_if_overdue(Line& l);
    // A line that has died, or is being had again: the next step, told as a line event.
    void tend(int port, Port& p, long long now_ms);
    void post(int port, LineEvent event);

    // Waits, servicing everything, until `done` or `timeout_ms` (negative: no limit);
    // false on the timeout. Each round: service(), then the poll set, the sleep and
    // the dispatch.
    bool wait_for(const std::function<bool()>& done, int timeout_ms);
    // wait_for on one line: its output moved on each round, until `until(line)` or
    // the line is closed.
    bool wait_on_line(int port, int timeout_ms, const std::function<bool(Line&)>& until);

    // Whose each descriptor of the sleep is.
    struct Owner {
        enum class Kind : uint8_t { wake, terminal, console, line, connect } kind;
        int port = -1;
    };
    struct PollSet {
        std::vector<pollfd> fds;
        std::vector<Owner> owners;
        long long timeout_us = -1;  // negative: no limit
        void clear(long long timeout);
        void add(int fd, short events, Owner owner);
        void cap(long long us);  // the timeout cut to `us` when that is sooner (negative: no cut)
    };
    void poll_set(long long now_us, long long deadline_us);
    void poll_port(int port, long long now_us);
    int sleep();
    void dispatch();
    void dispatch_one(const Owner& owner, short revents);

    void ensure_terminal();
    void draw(bool force);
    void fetch_key();
    void write_to_screen(std::string_view text);
    // Where standard output goes now: the screen (-1) once it is the driver's, else
    // a descriptor.
    int stdout_target();
    bool screen_is_ours() const { return terminal_.active() || remote_console_.active(); }

    std::array<Port, PORT_MAP_SIZE> ports_{};
    PollSet poll_set_;                                // kept between waits, so that a wait allocates nothing
    std::vector<int> open_;                           // the ports with a line, in the order opened
    std::array<std::string, PORT_MAP_SIZE> named_{};  // name_port's values; empty: none
    long long now_us_ = 0;      // the driver's time: read after each sleep, and every CLOCK_CALLS calls
    int clock_calls_left_ = 0;  // calls until the clock is read again
    // service() looks at the lines next time: the clock has been read since it last
    // did, or a call wants them looked at now.
    bool look_due_ = false;
    // service() has more to do than look at the signals: look_due_, or an end under way.
    bool service_wanted_ = false;
    Terminal terminal_;
    RemoteConsole remote_console_{screen, session_label};  // FOSSIL_CONSOLE=unix:...
    bool terminal_tried_ = false;
    bool stdio_mapped_ = false;  // a FOSSIL_COMn is stdio: our standard output is the caller's
    int pending_key_ = -1;
    bool terminal_ready_ = false;     // the last sleep saw the terminal readable
    long long terminal_look_us_ = 0;  // a terminal found with no key is asked again then
    uint64_t key_arrivals_ = 0;
    uint64_t seen_arrivals_ = 0;  // input counted when wait_input last returned
    std::deque<LineEvent> line_events_;
    uint64_t line_events_posted_ = 0;
    long long key_retry_until_ = 0;
    uint32_t drawn_generation_ = 0;
    uint32_t drawn_bells_ = 0;
    long long last_draw_ = 0;
    bool ending_ = false;
    long long ending_deadline_ = 0;
    long hangups_seen_ = 0;  // SIGHUP and SIGTERM counted when the end began
    pid_t shell_pid_ = -1;
    bool shut_down_ = false;
    // Messages that end the run, for standard error once the terminal is put back.
    std::string last_words_;
};
