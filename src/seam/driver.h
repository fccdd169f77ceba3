// The seam between KORVELIN and the machine it runs on: the stand-in for the FOSSIL
// driver (both serial lines, the keyboard, the screen's cursor and cells), the DOS
// services (clock, pauses, standard output, the command interpreter) and the end of
// the program. The real driver (real_driver.h) works termios, sockets and a terminal;
// the tests install a scripted fake. Nothing above this seam knows which it has, and
// it reaches the driver only through the operations named at the end of this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "seam/screen.h"

struct DosClock {
    int16_t year;
    uint8_t month;  // 1-12
    uint8_t day;    // 1-31
    uint8_t hour;   // 0-23
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};

enum class WaitResult : uint8_t { input, timeout };

// What the console operations keep of the keyboard in the driver: the installed break
// handler (Ctrl-C at a keyboard check, as DOS ran its INT 23h) and the scan code still
// owed by read_key after it gave the 0 of an extended key.
struct Keyboard {
    int (*break_handler)() = nullptr;
    int pending_scan = -1;
};

// What the local console tells a sysop looking for the session to watch: whose session
// it is. Set once the caller is known.
struct SessionLabel {
    bool local = false;    // local mode; else a BBS caller's session
    std::string caller;    // the caller's name, as the BBS gave it; empty in local mode
    std::string callsign;  // the callsign the TNC works under
};

// What becomes of a line that the watchdog does not watch (the TNC's) when it dies:
// the driver notes each step and the program takes them, in order, with line_event().
// (A line the watchdog watches ends the session instead.)
enum class LineEventKind : uint8_t {
    lost,    // the line has died; `detail` says why
    failed,  // a try to have it again did not work; `detail` says why
    back,    // open again, and it has stayed up a while: the session goes on
};

// What the driver does next about a line that is down.
enum class LineRetry : uint8_t {
    none,   // nothing can bring it back (the standard streams, a descriptor handed over)
    off,    // its setting says reconnect=off
    after,  // tried again in `retry_ms`
    watch,  // a device: reopened as soon as its path opens again
};

// Why the driver runs the hang-up handler (Driver::hangup_handler).
enum class HangUp : uint8_t {
    none,
    carrier_lost,  // the watchdog found the caller's carrier gone
    sighup,        // the BBS hung up
    sigterm,       // the BBS (or the system) ended the door
};

// How much a line of the system log matters: syslog's priorities, the two the door
// uses.
enum class LogPriority : uint8_t {
    info,    // a session's start and end
    notice,  // a caller turned away
};

struct LineEvent {
    int port = -1;
    LineEventKind kind = LineEventKind::lost;
    LineRetry retry = LineRetry::none;
    long long retry_ms = 0;
    std::string detail;
};

class Driver {
public:
    virtual ~Driver() = default;

    // Serial lines, FOSSIL port numbers from 0. The FOSSIL layer (serial/fossil.h)
    // keeps port -1, the "no port", away from here.
    virtual bool port_valid(int port, std::string& why) = 0;  // the port map names a usable kind of line
    virtual bool open(int port) = 0;                          // false: the line cannot be used; open_error() says why
    virtual std::string open_error(int port) = 0;
    virtual std::string describe(int port) = 0;  // e.g. "COM2 (/dev/ttyUSB0)"
    // Whether the sysop's port map names the port (its FOSSIL_COMn is set).
    virtual bool port_named(int port) = 0;
    // Names a port the map leaves to its default, in the FOSSIL_COMn syntax, as the
    // BBS's door file describes the caller's line; false, with why, for no line.
    virtual bool name_port(int port, const std::string& value, std::string& why) = 0;
    // Whether `handle` is a descriptor this program holds of a connected stream socket:
    // what a BBS hands over as a caller's connection is one, and nothing else is (a
    // listening socket, a datagram one, one never connected, a pipe).
    virtual bool is_connected_stream(long handle) = 0;
    virtual void close(int port) = 0;
    virtual void set_line(int port, uint8_t line_code) = 0;
    virtual void send(int port, uint8_t byte) = 0;  // waits for room, never drops
    virtual int receive(int port) = 0;              // the next byte, removed; -1 when none
    virtual int peek(int port) = 0;                 // the next byte, kept; -1 when none
    virtual uint16_t status(int port) = 0;          // FOSSIL_DCD, FOSSIL_TX_EMPTY, ...
    virtual void flush(int port) = 0;               // returns when handed-over output has left
    virtual void purge_output(int port) = 0;
    virtual void purge_input(int port) = 0;
    virtual void flow_control(int port, uint8_t mask) = 0;
    virtual void watchdog(int port, bool on) = 0;
    // Waits a little for the port's output to drain: until it has progressed, a key
    // arrives, or a few tens of milliseconds pass. Lets waits on a held line (XOFF)
    // watch the keyboard without spinning on status().
    virtual void wait_tx(int port) = 0;
    // True while the port's line lets the program's own text gather in the driver's
    // buffer instead of being waited for after each character: a stream that can send
    // (no XOFF, room in the system's buffer, alive) with less than a chunk (4 KB)
    // gathered. What gathers is written as each chunk fills, before the program next
    // waits for anything, or within about a millisecond. Never on a serial device or
    // a paced line, where each character is on its way once written and only a wait
    // after each keeps the far end's XOFF within a character of where it was sent.
    virtual bool gathering(int port) = 0;
    // The oldest line event not yet taken; false when there is none. A new one ends
    // wait_input().
    virtual bool line_event(LineEvent& event) = 0;
    // Whether the port's line is open, a line that has died tried again for up to
    // `ms` meanwhile: while the program is ending, once at once (the first time the
    // end asks) and then as its schedule allows (revival.h). True at once for a line
    // that is open; false at once for one that cannot be had again, and when `ms` is
    // 0 or less; and false as soon as the next try would come after `ms`: the wait
    // never sleeps past the last try that could help.
    virtual bool reach_line(int port, int ms) = 0;

    // Keyboard: PC key codes, ASCII in the low byte and the scan code in the high byte;
    // a key without an ASCII code has 0 in the low byte.
    virtual int key_peek() = 0;  // -1 when no key waits
    virtual int key_read() = 0;  // waits for a key

    // Blocks until an open line or the keyboard has input, or timeout_ms passes
    // (negative: no limit). The relay calls it after a pass in which nothing arrived.
    virtual WaitResult wait_input(int timeout_ms) = 0;

    // DOS services.
    virtual void pause_ms(int ms) = 0;
    virtual DosClock clock() = 0;
    virtual void stdout_write(std::string_view text) = 0;  // "standard output" of a DOS program
    // Standard error, for what the sysop must be told; written as it comes.
    virtual void stderr_write(std::string_view text);
    // A message that ends the run: written as standard output is, and to standard
    // error too unless standard output went there already, so that the BBS's log has
    // it whatever the console is (a screen served on a socket shows standard output
    // only to a sysop attached at that moment). Where the screen is a terminal the
    // driver has taken, standard error gets it once the terminal has been put back.
    virtual void fatal_write(std::string_view text) = 0;
    virtual bool run_shell(const char* program) = 0;  // leaves the screen, runs it, waits, redraws
    // A clock in milliseconds that only goes forward, whatever is done to the time of
    // day: how long a session took.
    virtual long long steady_ms() = 0;
    // One line of the station's audit trail in the system log (syslog, identity
    // "korvelin"), as the program wrote it: the caller's name and callsign in it
    // already have their control bytes made safe.
    virtual void system_log(LogPriority priority, std::string_view line) = 0;
    // Why no shell can be run for the sysop here, in a line for the local screen; empty
    // when one can.
    virtual std::string why_no_shell() { return {}; }

    // The program is ending: from now on every wait comes back within `ms` of this
    // call in all, and a line whose output has not left by then is given up. A bound
    // already set (a hang-up's) is never lengthened.
    virtual void end_within(int ms) = 0;
    // While the program is ending, how long is left of that bound (0 once it has
    // passed; a further SIGHUP or SIGTERM shortens it); -1 while it is not ending.
    virtual int end_ms_left() { return -1; }

    // Before the program ends: the terminal put back, lines closed, locks released.
    virtual void shutdown() = 0;

    // Takes the local console's place where that can fail (a socket the console is
    // served on), before anything else is touched; false with the reason when it
    // cannot be had. A console on a terminal, or none, is taken when first used.
    virtual bool prepare_console(std::string& why) = 0;

    // The screen model (screen.h), as the PC's video memory was part of the machine:
    // the console operations (console/console.h) write it, the real driver draws it
    // on the sysop's terminal or serves it on a socket (the remote console), the fake
    // lets tests read it.
    Screen screen;
    Keyboard keyboard;
    SessionLabel session_label;

    // Run when the watchdog finds the caller's carrier gone (or the BBS hangs up with
    // SIGHUP or SIGTERM): it gives the TNC back to the station and ends the program;
    // it does not return. Without one the driver calls end_program(EXIT_HANGUP).
    //
    // So any driver call may end the program instead of returning (and so may a
    // Ctrl-C with no break handler, with EXIT_INTERRUPTED). The rule that keeps that
    // safe: the driver runs the handler at the start of a call, or of a round of one
    // of its waits, where its own state is whole; it runs it once, and never once the
    // program's end has begun (end_within): from then on a hang-up only shortens the
    // end's bound. The handler may call the driver again, and every wait then comes
    // back within the hang-up's bound. Code above the seam keeps nothing across a
    // driver call that must be put right at the end beyond what the handler and
    // end_program put right: the TNC's callsign and the capture (the session's one
    // end, relay/relay_loop.h end_session), the terminal, the lines and their locks
    // (shutdown). Files it only reads, and what stdio buffers, go with the exit.
    void (*hangup_handler)() = nullptr;
    // Why the handler runs: set by the driver before it calls it.
    HangUp hung_up = HangUp::none;
};

namespace driver_detail {
// The installed driver, reached on every FOSSIL call: the pointer is read in line.
inline Driver* installed = nullptr;
[[noreturn]] void none_installed();
}  // namespace driver_detail

// The installed driver, for what installs it and for the operations below; the layers
// above the seam call those operations, and never the driver itself.
inline Driver& driver()
{
    if (driver_detail::installed == nullptr)
        driver_detail::none_installed();
    return *driver_detail::installed;
}
void install_driver(Driver* d);

// ---- The one way through the seam ----
//
// What the layers above the seam may ask of the machine, each one call into the
// installed driver: the FOSSIL functions, the port map and the lines' news, the
// console's screen model and keyboard, the DOS services and the program's end.

// The FOSSIL functions (their numbers as the FOSSIL had them). Port -1 is the FOSSIL
// "no port", what BBS=0 or TNC=0 gives: every operation on it does nothing, peeks
// answer -1, the status word is 0 and an open succeeds.
inline bool no_port(int16_t port)
{
    return port < 0;
}
// The calls a relayed character makes are defined here, so that each is one call
// into the driver.
inline void fossil_send(int16_t port, uint8_t byte)  // 01h, waits for room
{
    if (!no_port(port))
        driver().send(port, byte);
}
inline int fossil_receive(int16_t port)  // 02h
{
    return no_port(port) ? -1 : driver().receive(port);
}
inline uint16_t fossil_status(int16_t port)  // 03h
{
    return no_port(port) ? 0 : driver().status(port);
}
inline void fossil_flush(int16_t port)  // 08h, returns when output has left
{
    if (!no_port(port))
        driver().flush(port);
}
inline int fossil_peek(int16_t port)  // 0Ch, -1 when nothing waits
{
    return no_port(port) ? -1 : driver().peek(port);
}
inline void fossil_set_line(int16_t port, uint8_t line_code)  // 00h
{
    if (!no_port(port))
        driver().set_line(port, line_code);
}
inline bool fossil_open(int16_t port)  // 04h; false: port_open_error() says why
{
    return no_port(port) || driver().open(port);
}
inline void fossil_close(int16_t port)  // 05h
{
    if (!no_port(port))
        driver().close(port);
}
inline void fossil_purge_output(int16_t port)  // 09h
{
    if (!no_port(port))
        driver().purge_output(port);
}
inline void fossil_purge_input(int16_t port)  // 0Ah
{
    if (!no_port(port))
        driver().purge_input(port);
}
inline int fossil_key_peek()  // 0Dh, -1 when no key waits
{
    return driver().key_peek();
}
inline int fossil_key_read()  // 0Eh, waits for a key
{
    return driver().key_read();
}
inline void fossil_flow_control(int16_t port, uint8_t mask)  // 0Fh
{
    if (!no_port(port))
        driver().flow_control(port, mask);
}
inline void fossil_watchdog(int16_t port, int on)  // 14h
{
    if (!no_port(port))
        driver().watchdog(port, on != 0);
}
// Beside the FOSSIL's own: a short wait for the port's output to drain (Driver::wait_tx),
// and whether the program's own text may gather (Driver::gathering).
inline void fossil_wait_tx(int16_t port)
{
    if (!no_port(port))
        driver().wait_tx(port);
}
inline bool fossil_gathering(int16_t port)
{
    return !no_port(port) && driver().gathering(port);
}
// Waits until a line or the keyboard has input, or `timeout_ms` passes (negative: no
// limit).
inline WaitResult wait_input(int timeout_ms)
{
    return driver().wait_input(timeout_ms);
}

// The port map and the lines' news, for the ports of the map (0 up).
inline bool port_valid(int port, std::string& why)
{
    return driver().port_valid(port, why);
}
inline bool port_named(int port)
{
    return driver().port_named(port);
}
inline bool name_port(int port, const std::string& value, std::string& why)
{
    return driver().name_port(port, value, why);
}
inline bool is_connected_stream(long handle)
{
    return driver().is_connected_stream(handle);
}
inline std::string port_description(int port)  // "COM2 (/dev/ttyUSB0)"
{
    return driver().describe(port);
}
inline std::string port_open_error(int port)
{
    return driver().open_error(port);
}
inline bool line_event(LineEvent& event)
{
    return driver().line_event(event);
}
inline bool reach_line(int port, int ms)
{
    return driver().reach_line(port, ms);
}

// The console: the screen model the console operations draw on, the keyboard's state
// they keep, who the session is, and the console's place taken at start-up.
inline Screen& local_screen()
{
    return driver().screen;
}
inline Keyboard& local_keyboard()
{
    return driver().keyboard;
}
inline void set_session_label(SessionLabel label)
{
    driver().session_label = std::move(label);
}
inline bool prepare_console(std::string& why)
{
    return driver().prepare_console(why);
}

// DOS services.
inline DosClock dos_clock()
{
    return driver().clock();
}
inline void dos_pause_ms(int ms)
{
    driver().pause_ms(ms);
}
inline bool dos_run_shell(const char* program)
{
    return driver().run_shell(program);
}
inline std::string dos_why_no_shell()
{
    return driver().why_no_shell();
}
inline long long steady_ms()
{
    return driver().steady_ms();
}
inline void system_log(LogPriority priority, std::string_view line)
{
    driver().system_log(priority, line);
}
// printf to the DOS program's standard output, through the driver.
void std_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error, through the driver.
void err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf of a message after which the run ends (Driver::fatal_write): a start-up
// that cannot go on says why where the sysop and the BBS's log will see it.
void fatal_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program's end.
inline void set_hangup_handler(void (*handler)())
{
    driver().hangup_handler = handler;
}
inline HangUp hang_up_cause()
{
    return driver().hung_up;
}
inline void end_within(int ms)
{
    driver().end_within(ms);
}
inline int end_ms_left()
{
    return driver().end_ms_left();
}
// Ends the program with an exit code, the driver shut down first.
[[noreturn]] void end_program(int code);
