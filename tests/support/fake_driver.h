// A scripted stand-in for the driver: bytes queued to arrive on a port, keys queued for
// the keyboard, carrier detect set per port, a settable clock, and a record of
// everything the program did to its lines, in order. Steps queued with when_idle() run
// each time the program waits for input with nothing left to read.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "seam/driver.h"

struct FakeEvent {
    // Scoped, or its names (open, close, send) would shadow the system's calls.
    enum class Kind { open, close, set_line, send, flush, purge_input, purge_output, flow, watchdog };
    using enum Kind;
    Kind kind;
    int port;
    int value;
};

// `text` without its trailing blanks, as the tests compare rows of the screen.
std::string trimmed(std::string text);

class FakeDriver : public Driver {
public:
    FakeDriver();            // installs itself as the driver
    ~FakeDriver() override;  // and uninstalls

    // --- the script ---
    void arrive(int port, std::string_view bytes);  // queued to arrive now
    void key(int code);                             // one PC key code
    void keys(std::string_view ascii);              // each byte as a key code
    void set_carrier(int port, bool on) { carrier_[port] = on; }
    void set_clock(const DosClock& c) { clock_ = c; }
    void fail_open(int port, std::string why) { open_failure_[port] = std::move(why); }
    // port_valid() refuses the port with this reason, as the port map refuses a bad one.
    void invalid_port(int port, std::string why) { invalid_port_[port] = std::move(why); }
    // prepare_console() refuses the console's place with this reason.
    void refuse_console(std::string why) { console_refusal_ = std::move(why); }
    // The sysop's map names the port (as a FOSSIL_COMn that is set).
    void named_port(int port) { named_ports_[port] = "sysop's"; }
    // `handle` is a connected stream socket of the program's.
    void connected_stream(long handle) { sockets_.push_back(handle); }

    // A line event the program takes with line_event(), after those already queued.
    void line_event_arrives(LineEvent e) { line_events_.push_back(std::move(e)); }
    // The line of `port` is down: what is sent to it is dropped, as on a dead line,
    // and it is open again after `tries` calls of reach_line() that may try (ms > 0);
    // never with tries < 0.
    void line_down(int port, int tries) { down_tries_[port] = tries; }

    // A step run the next time the program waits with nothing to read.
    void when_idle(std::function<void()> step) { idle_steps_.push_back(std::move(step)); }
    // When the steps run out: end the relay loop (true) or fail the test (false).
    bool end_session_when_idle = false;

    // Called for every byte the program sends; may queue bytes in answer (an echo).
    std::function<void(int port, uint8_t byte)> on_send;
    // Every byte sent to `port` comes back on it, as a TNC with ECHO ON does.
    void echo(int port);

    // A line held by the far end's XOFF: status() shows FOSSIL_TX_EMPTY low on `port`
    // for its next `polls` looks, or (until_key) until a key waits, when the hold ends
    // for good. While a hold is set, each wait_tx() on the port runs one when_idle step.
    void hold_tx(int port, int polls) { tx_hold_[port] = polls; }
    void hold_tx_until_key(int port) { tx_hold_[port] = -1; }
    // The line of `port` lets the program's text gather (a stream) until `bytes` wait
    // in it; the wait after a character in between is left out. Else a serial device.
    void gather_text(int port, int bytes) { gather_[port] = bytes; }

    // --- what the program did ---
    std::vector<FakeEvent> events;
    std::string stdout_text;
    std::string stderr_text;
    std::vector<int> pauses;
    std::map<int, std::string> named_ports;  // what name_port() gave each port
    std::vector<std::string> shells;
    bool shell_result = true;
    std::string no_shell;  // why_no_shell's answer
    int idle_waits = 0;
    int tx_waits = 0;              // wait_tx() calls
    std::vector<int> end_bounds;   // each end_within(), in order
    std::vector<int> reach_times;  // the `ms` of each reach_line() that found its line down

    std::string sent(int port) const;  // the bytes sent on a port, in order
    // The events on one port (or all, port < 0 with "pN:" prefixes) as readable
    // tokens: open close line=E3 flow=0F watchdog=1 flush purge_in purge_out, and runs of
    // sent bytes as one C-escaped quoted string.
    std::string trace(int port = -1) const;
    void clear_events() { events.clear(); }
    int pending(int port) const;  // bytes still waiting to be read
    bool is_open(int port) const;
    bool watchdog_on(int port) const;

    // The screen: one row (1-25) as 80 characters; attribute of a cell (1-based).
    std::string row(int r) const;
    std::string rows(int first, int last) const;  // joined with '\n', trailing blanks kept
    uint8_t attr_at(int col, int r) const;
    std::string trimmed_row(int r) const;          // without its trailing blanks
    int row_showing(std::string_view text) const;  // the first row holding it, 0 if none
    uint8_t attr_of(std::string_view text) const;  // of its first cell where first shown, 0 if not

    // --- Driver ---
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
    void stderr_write(std::string_view text) override;
    void fatal_write(std::string_view text) override;  // both texts get it
    bool run_shell(const char* program) override;
    std::string why_no_shell() override { return no_shell; }
    // The steady clock: each pause_ms() moves it on; a test may set it.
    long long steady_ms() override { return steady_now_ms; }
    long long steady_now_ms = 0;
    // Each line of the system log, as "info: TEXT" or "notice: TEXT".
    void system_log(LogPriority priority, std::string_view line) override;
    std::vector<std::string> system_lines;
    void end_within(int ms) override { end_bounds.push_back(ms); }
    int end_ms_left() override { return end_left_ms; }
    // What end_ms_left() gives; each pause_ms() takes its time off it, down to 0.
    int end_left_ms = -1;
    void shutdown() override;
    bool prepare_console(std::string& why) override;
    bool console_prepared = false;

private:
    bool run_idle_step();  // false when none is left

    std::map<int, std::deque<uint8_t>> input_;
    std::deque<int> keys_;
    std::map<int, bool> carrier_;
    std::map<int, bool> open_;
    std::map<int, bool> watchdog_;
    std::map<int, std::string> open_failure_;
    std::map<int, int> tx_hold_;   // polls left; -1 until a key waits
    std::map<int, int> gather_;    // gather_text()'s limit
    std::map<int, int> gathered_;  // bytes sent since the last status()
    std::map<int, std::string> invalid_port_;
    std::string console_refusal_;
    std::map<int, std::string> named_ports_;
    std::vector<long> sockets_;
    std::deque<std::function<void()>> idle_steps_;
    std::deque<LineEvent> line_events_;
    std::map<int, int> down_tries_;  // line_down()'s tries left, by port
    DosClock clock_{1992, 3, 7, 14, 5, 0, 0};
    int exhausted_waits_ = 0;
};

// The fake with one log of what shows the pacing of a line, in order: each byte sent,
// "." for a status poll that finds the transmitter still busy and "~" for one that
// finds it empty, "|" for a flush, and with `log_pauses` "P4" for a pause of 4 ms.
// After every send the transmitter reads busy for one poll, so that a wait is seen
// to wait.
class PacingFake : public FakeDriver {
public:
    explicit PacingFake(bool log_pauses) : log_pauses_(log_pauses) {}

    std::string log;

    void send(int port, uint8_t byte) override;
    uint16_t status(int port) override;
    void flush(int port) override;
    void pause_ms(int ms) override;

private:
    bool log_pauses_;
    int busy_ = 0;
};
