// The driver for Linux: the serial lines of the port map (port_map.h), the sysop's
// terminal (terminal.h) or the remote console, the DOS services, the watchdog and the
// signals a BBS sends.
//
// One thread. Where the FOSSIL driver filled and drained its buffers under
// interrupts, this one does it whenever the program calls it; and whenever it has to
// wait (for room, for output to drain, for a key, for a pause, for input) it waits in
// poll() over every open line, the terminal and the signals, so that lines keep
// receiving, the watchdog keeps watching and the screen is drawn while it waits.
//
// A facade over parts that each do one thing (platform/driver/): the wait on a clock
// handed in (wait.h), the signals and their wake-up (signals.h), the table of ports
// with the watchdog and the lines had again (ports.h), the end's bound (end_bound.h),
// the display of the screen and the keys (display.h) and the shell (shell.h). What it
// does itself: the serial operations on a port's line, and what every call does first
// (service()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/driver/display.h"
#include "platform/driver/end_bound.h"
#include "platform/driver/ports.h"
#include "platform/driver/shell.h"
#include "platform/driver/signals.h"
#include "platform/driver/system_log.h"
#include "platform/driver/wait.h"
#include "platform/lines/line.h"
#include "seam/driver.h"

class RealDriver : public Driver, private WaitRound {
public:
    RealDriver();  // takes SIGHUP, SIGTERM, SIGINT and SIGPIPE; waits on the system's clock
    // Waits on `clock`, a made-up one in the tests.
    explicit RealDriver(WaitClock& clock);
    ~RealDriver() override;  // shuts down and gives the signals back
    RealDriver(const RealDriver&) = delete;
    RealDriver& operator=(const RealDriver&) = delete;

    bool port_valid(int port, std::string& why) override { return ports_.valid(port, why); }
    bool open(int port) override;
    std::string open_error(int port) override { return ports_.open_error(port); }
    std::string describe(int port) override { return ports_.describe(port); }
    bool port_named(int port) override { return ports_.named(port); }
    bool name_port(int port, const std::string& value, std::string& why) override
    {
        return ports_.name(port, value, why);
    }
    bool is_connected_stream(long handle) override { return Ports::connected_stream(handle); }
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
    void watchdog(int port, bool on) override { ports_.watchdog(port, on); }
    void wait_tx(int port) override;
    bool gathering(int port) override;
    bool line_event(LineEvent& event) override;
    bool reach_line(int port, int ms) override;

    int key_peek() override;
    int key_read() override;

    WaitResult wait_input(int timeout_ms) override;

    void pause_ms(int ms) override;
    DosClock clock() override;
    void stdout_write(std::string_view text) override { display_.stdout_write(text); }
    void fatal_write(std::string_view text) override { display_.fatal_write(text); }
    bool run_shell(const char* program) override;
    std::string why_no_shell() override { return display_.why_no_shell(); }
    long long steady_ms() override { return clock_ms(); }
    void system_log(LogPriority priority, std::string_view line) override { system_log_.write(priority, line); }

    void end_within(int ms) override;
    int end_ms_left() override;
    void shutdown() override;
    bool prepare_console(std::string& why) override { return shut_down_ || display_.prepare(why); }

    // A line closes after at most this long waiting for its output to leave.
    static constexpr int CLOSE_DRAIN_MS = 2000;
    // A program that keeps calling without waiting has the clock read once in this
    // many calls, so that the time moves on for the batching, the screen and the
    // watchdog at a fraction of a read a call: a busy relay makes six calls a
    // character, so this is some ten characters, a few microseconds. A flush after a
    // quiet spell reads it itself, and each wait before it starts and after each
    // sleep.
    static constexpr int CLOCK_CALLS = 64;

private:
    // Everything a driver call does first: the signals; and, each time the clock has
    // been read (every CLOCK_CALLS calls, by a flush, after every sleep), the
    // watchdog, the lines being had again, overdue output and the screen.
    void service()
    {
        if (--clock_calls_left_ <= 0)
            read_clock();
        // What nearly every call of a busy relay finds: no signal, no end under way and
        // nothing due by the clock since the lines were last looked at.
        if (!service_wanted_ && !Signals::arrived())
            return;
        service_due();
    }
    void service_due();      // the part of service() that is not always nothing
    void check_interrupt();  // SIGINT, at keyboard checks as DOS checked for Ctrl-C
    [[noreturn]] void hang_up(HangUp cause);
    // The end's bound: from now, or sooner when one is already set.
    void bound_end(long long deadline_ms);
    long long clock_ms() { return clock_.now_us() / 1000; }
    // Past the end's bound, a line whose output has not left is given up, so that
    // nothing waits on it any more.
    void give_up_if_overdue(Line& l);

    // What a serial operation does first: service(), then the port's line, if open.
    Line* serviced_line(int port)
    {
        service();
        return ports_.line(port);
    }
    // A wait on a line's output ends for a key while the far end holds the line up.
    bool key_while_held(Line& l);
    // The parts of send() and flush() that wait, kept out of the calls that do not.
    [[gnu::noinline]] void send_when_room(int port, uint8_t byte);
    [[gnu::noinline]] void flush_now(int port, Line& l);
    // The keyboard's look, as every key check and wait for input has it.
    void look_at_keyboard();

    // Waits, servicing everything, until `done` or `timeout_ms` (negative: no limit);
    // false on the timeout.
    bool wait_for(const std::function<bool()>& done, int timeout_ms) { return wait_.until(*this, done, timeout_ms); }
    // wait_for on one line: its output moved on each round, until `until(line)` or
    // the line is closed.
    bool wait_on_line(int port, int timeout_ms, const std::function<bool(Line&)>& until);
    // The wait's rounds (WaitRound).
    void read_clock() override;
    long long now_us() const override { return now_us_; }
    long long begin_round() override;
    void watch(PollSet& set, long long now) override;

    Signals signals_;
    SystemLog system_log_;
    SystemClock system_clock_;
    WaitClock& clock_;
    Wait wait_;
    Ports ports_;
    EndBound end_;
    Shell shell_;
    Display display_{screen, session_label, ports_, shell_};
    long long now_us_ = 0;      // the driver's time: read after each sleep, and every CLOCK_CALLS calls
    int clock_calls_left_ = 0;  // calls until the clock is read again
    // service() looks at the lines next time: the clock has been read since it last
    // did, or a call wants them looked at now.
    bool look_due_ = false;
    // service() has more to do than look at the signals: look_due_, or an end under way.
    bool service_wanted_ = false;
    uint64_t seen_arrivals_ = 0;  // input counted when wait_input last returned
    bool shut_down_ = false;
};
