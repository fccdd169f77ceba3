/*
 * Plays the far end, the keyboard and the clock for a program under test, and keeps what the
 * program does for the test to check. Calls on a port append to `events`, which sent() filters for
 * bytes and trace() turns into readable text. Input comes from queues the test fills before or
 * during the run. When the program waits, run_idle_step() takes the next scripted step, which can
 * queue more input, so the script moves only as fast as the program asks. A wait that nothing can
 * end reports a test failure and ends the process, since returning would leave the program waiting
 * forever.
 */
#include "fake_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "relay/relay_loop.h"
#include "serial/fossil.h"

FakeDriver::FakeDriver()
{
    install_driver(this);
}

FakeDriver::~FakeDriver()
{
    // Passes null, not the driver that was there before, so with two fakes alive the end of either
    // one leaves no driver installed.
    install_driver(nullptr);
}

void FakeDriver::arrive(int port, std::string_view bytes)
{
    for (char c : bytes)
        input_[port].push_back(static_cast<uint8_t>(c));
}

void FakeDriver::key(int code)
{
    keys_.push_back(code);
}

void FakeDriver::keys(std::string_view ascii)
{
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xFF would otherwise be
    // queued as -1, which key_peek() returns for an empty queue.
    for (char c : ascii)
        keys_.push_back(static_cast<uint8_t>(c));
}

void FakeDriver::echo(int port)
{
    // The handler already set is wrapped and runs first, so whatever it queues arrives ahead of
    // the echoed byte, and echo() can be called for several ports. Assigning `on_send` afterwards
    // drops the echo.
    auto previous = on_send;
    on_send = [this, port, previous](int p, uint8_t byte) {
        if (previous)
            previous(p, byte);
        if (p == port)
            input_[port].push_back(byte);
    };
}

std::string FakeDriver::sent(int port) const
{
    std::string out;
    for (const FakeEvent& e : events)
        if (e.kind == FakeEvent::send && e.port == port)
            out.push_back(static_cast<char>(e.value));
    return out;
}

namespace {

void escape_into(std::string& out, uint8_t c)
{
    char buf[8];
    switch (c) {
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    default:
        if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace

std::string FakeDriver::trace(int port) const
{
    // Sends on one port join into one quoted run until another kind of event or another port's
    // send closes it. 'A' and CR sent on port 0, then a flush, give p0:"A\r" p0:flush for all
    // ports, and the same without the prefixes for port 0 alone.
    std::string out;
    bool in_text = false;
    int text_port = -2;
    auto close_text = [&] {
        if (in_text)
            out += '"';
        in_text = false;
    };
    // Appended, not "p" + std::to_string(...): GCC 12 at -O3 warns falsely (-Wrestrict).
    auto port_prefix = [&](int p) {
        if (port >= 0)
            return;
        out += 'p';
        out += std::to_string(p);
        out += ':';
    };
    for (const FakeEvent& e : events) {
        // Skipped before close_text() can run, so events on other ports don't split a run of text
        // on the chosen one.
        if (port >= 0 && e.port != port)
            continue;
        if (e.kind == FakeEvent::send) {
            if (!in_text || text_port != e.port) {
                close_text();
                if (!out.empty())
                    out += ' ';
                port_prefix(e.port);
                out += '"';
                in_text = true;
                text_port = e.port;
            }
            escape_into(out, static_cast<uint8_t>(e.value));
            continue;
        }
        close_text();
        if (!out.empty())
            out += ' ';
        port_prefix(e.port);
        char buf[32];
        switch (e.kind) {
        case FakeEvent::open: out += "open"; break;
        case FakeEvent::close: out += "close"; break;
        case FakeEvent::set_line:
            std::snprintf(buf, sizeof buf, "line=%02X", e.value);
            out += buf;
            break;
        case FakeEvent::flush: out += "flush"; break;
        case FakeEvent::purge_input: out += "purge_in"; break;
        case FakeEvent::purge_output: out += "purge_out"; break;
        case FakeEvent::flow:
            std::snprintf(buf, sizeof buf, "flow=%02X", e.value);
            out += buf;
            break;
        case FakeEvent::watchdog: out += e.value ? "watchdog=1" : "watchdog=0"; break;
        case FakeEvent::send: break;
        }
    }
    // A trace that ends in sent bytes still has its quote open here.
    close_text();
    return out;
}

int FakeDriver::pending(int port) const
{
    auto it = input_.find(port);
    return it == input_.end() ? 0 : static_cast<int>(it->second.size());
}

bool FakeDriver::is_open(int port) const
{
    auto it = open_.find(port);
    return it != open_.end() && it->second;
}

bool FakeDriver::watchdog_on(int port) const
{
    auto it = watchdog_.find(port);
    return it != watchdog_.end() && it->second;
}

std::string FakeDriver::row(int r) const
{
    std::string out;
    // Rows count from 1 for the tests and from 0 in `screen`, hence r - 1; attr_at() shifts its
    // column the same way.
    for (int x = 0; x < SCREEN_COLS; ++x)
        out.push_back(static_cast<char>(screen.at(x, r - 1).ch));
    return out;
}

std::string FakeDriver::rows(int first, int last) const
{
    std::string out;
    for (int r = first; r <= last; ++r) {
        if (r > first)
            out += '\n';
        out += row(r);
    }
    return out;
}

uint8_t FakeDriver::attr_at(int col, int r) const
{
    return screen.at(col - 1, r - 1).attr;
}

std::string trimmed(std::string text)
{
    // With nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased. For "ab  " it gives 1, and the erase starts at 2.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string FakeDriver::trimmed_row(int r) const
{
    return trimmed(row(r));
}

int FakeDriver::row_showing(std::string_view text) const
{
    // Each row is searched by itself, so text that runs on from one row to the next is not found.
    for (int r = 1; r <= SCREEN_ROWS; ++r)
        if (row(r).find(text) != std::string::npos)
            return r;
    return 0;
}

uint8_t FakeDriver::attr_of(std::string_view text) const
{
    const int r = row_showing(text);
    return r == 0 ? 0 : attr_at(static_cast<int>(row(r).find(text)) + 1, r);
}

bool FakeDriver::port_valid(int port, std::string& why)
{
    auto it = invalid_port_.find(port);
    if (it == invalid_port_.end())
        return true;
    why = it->second;
    return false;
}

bool FakeDriver::open(int port)
{
    // Recorded before the outcome is known, so a refused open shows in the trace too. The scripted
    // failure stays in place, and each later try fails as well.
    events.push_back({FakeEvent::open, port, 0});
    if (open_failure_.count(port) != 0)
        return false;
    open_[port] = true;
    return true;
}

std::string FakeDriver::open_error(int port)
{
    auto it = open_failure_.find(port);
    return it == open_failure_.end() ? std::string() : it->second;
}

std::string FakeDriver::describe(int port)
{
    return "COM" + std::to_string(port + 1) + " (fake)";
}

bool FakeDriver::port_named(int port)
{
    // Names come from two maps: those the script set beforehand and those the program gave through
    // name_port(). Either one makes name_port() refuse the port.
    return named_ports_.count(port) != 0 || named_ports.count(port) != 0;
}

bool FakeDriver::name_port(int port, const std::string& value, std::string& why)
{
    if (port_named(port)) {
        why = "named already";
        return false;
    }
    named_ports[port] = value;
    return true;
}

bool FakeDriver::is_connected_stream(long handle)
{
    for (long s : sockets_)
        if (s == handle)
            return true;
    return false;
}

void FakeDriver::close(int port)
{
    events.push_back({FakeEvent::close, port, 0});
    open_[port] = false;
}

void FakeDriver::set_line(int port, uint8_t line_code)
{
    events.push_back({FakeEvent::set_line, port, line_code});
}

void FakeDriver::send(int port, uint8_t byte)
{
    // On a line that is down the byte leaves no event, doesn't count as gathered and never reaches
    // `on_send`, so it isn't echoed either.
    if (down_tries_.contains(port))
        return;
    events.push_back({FakeEvent::send, port, byte});
    ++gathered_[port];
    if (on_send)
        on_send(port, byte);
}

int FakeDriver::receive(int port)
{
    auto& q = input_[port];
    // Bytes are 0 to 255, so -1 can't be mistaken for a received one.
    if (q.empty())
        return -1;
    int c = q.front();
    q.pop_front();
    return c;
}

int FakeDriver::peek(int port)
{
    auto& q = input_[port];
    return q.empty() ? -1 : q.front();
}

uint16_t FakeDriver::status(int port)
{
    gathered_[port] = 0;  // a look at the status writes what gathered
    uint16_t s = FOSSIL_TX_EMPTY;
    auto hold = tx_hold_.find(port);
    if (hold != tx_hold_.end()) {
        // A waiting key turns the until-key hold into 0, which is no hold, and the same look
        // already reports empty. Reading the key later doesn't bring the hold back.
        if (hold->second < 0 && !keys_.empty())
            hold->second = 0;
        if (hold->second < 0) {
            s = 0;
        } else if (hold->second > 0) {
            // With a count of 2, two looks show the transmitter busy and the third shows it empty.
            --hold->second;
            s = 0;
        }
    }
    if (carrier_[port])
        s |= FOSSIL_DCD;
    return s;
}

void FakeDriver::flush(int port)
{
    events.push_back({FakeEvent::flush, port, 0});
}

void FakeDriver::purge_output(int port)
{
    events.push_back({FakeEvent::purge_output, port, 0});
}

void FakeDriver::purge_input(int port)
{
    events.push_back({FakeEvent::purge_input, port, 0});
    input_[port].clear();
}

void FakeDriver::flow_control(int port, uint8_t mask)
{
    events.push_back({FakeEvent::flow, port, mask});
}

void FakeDriver::watchdog(int port, bool on)
{
    events.push_back({FakeEvent::watchdog, port, on ? 1 : 0});
    watchdog_[port] = on;
}

void FakeDriver::wait_tx(int port)
{
    ++tx_waits;
    auto hold = tx_hold_.find(port);
    if (hold == tx_hold_.end())
        return;
    // Runs for any port that has an entry in tx_hold_, and entries stay there once their count is
    // 0.
    if (run_idle_step())
        return;
    // Only a hold until a key can hang the program here; a counted hold runs out through the
    // status() polls.
    if (hold->second < 0 && keys_.empty()) {
        ADD_FAILURE() << "the program waits on a line held until a key and the script has none left\n"
                      << "trace: " << trace() << "\nscreen:\n"
                      << rows(1, 25);
        std::fflush(nullptr);
        std::_Exit(86);
    }
}

bool FakeDriver::gathering(int port)
{
    auto limit = gather_.find(port);
    auto hold = tx_hold_.find(port);
    bool held = hold != tx_hold_.end() && hold->second != 0;
    // With a limit of 3 this is true after two sends and false after the third, until status()
    // sets the count back to 0. A held line never gathers.
    return limit != gather_.end() && !held && gathered_[port] < limit->second;
}

int FakeDriver::key_peek()
{
    return keys_.empty() ? -1 : keys_.front();
}

bool FakeDriver::run_idle_step()
{
    if (idle_steps_.empty())
        return false;
    // Taken off the queue before it runs, so a step that leads to another wait gets the next step
    // and not itself again.
    auto step = std::move(idle_steps_.front());
    idle_steps_.pop_front();
    step();
    return true;
}

int FakeDriver::key_read()
{
    // A step need not queue a key, so steps are run until one does or none is left.
    while (keys_.empty()) {
        if (!run_idle_step()) {
            ADD_FAILURE() << "the program waits for a key and the script has none left\n"
                          << "trace: " << trace() << "\nscreen:\n"
                          << rows(1, 25);
            // _Exit() runs no destructors or exit handlers and may leave buffered output
            // unwritten, so the failure message is flushed first.
            std::fflush(nullptr);
            std::_Exit(86);
        }
    }
    int c = keys_.front();
    keys_.pop_front();
    return c;
}

bool FakeDriver::line_event(LineEvent& event)
{
    if (line_events_.empty())
        return false;
    event = std::move(line_events_.front());
    line_events_.pop_front();
    return true;
}

bool FakeDriver::reach_line(int port, int ms)
{
    auto down = down_tries_.find(port);
    if (down == down_tries_.end())
        return true;
    reach_times.push_back(ms);
    // The order matters: a call with ms <= 0 or a line down for good returns before the count is
    // touched. With 2 tries the first real call leaves 1 and fails, the second reaches 0 and opens
    // the line.
    if (ms <= 0 || down->second < 0 || --down->second > 0)
        return false;
    down_tries_.erase(down);
    return true;
}

WaitResult FakeDriver::wait_input(int)
{
    ++idle_waits;
    // The timeout is ignored. A step that ran counts as input even if it queued nothing, so the
    // program looks again.
    if (run_idle_step())
        return WaitResult::input;
    // Ending the loop is only good once; a program that goes on waiting after it has
    // been told to end is stuck.
    if (end_session_when_idle && ++exhausted_waits_ < 1000) {
        relay.exit_requested = 1;
        return WaitResult::timeout;
    }
    ADD_FAILURE() << "the program waits for input and the script has none left\n"
                  << "trace: " << trace() << "\nscreen:\n"
                  << rows(1, 25);
    std::fflush(nullptr);
    std::_Exit(86);
}

void FakeDriver::system_log(LogPriority priority, std::string_view line)
{
    system_lines.push_back((priority == LogPriority::notice ? "notice: " : "info: ") + std::string(line));
}

void FakeDriver::pause_ms(int ms)
{
    // No real time passes. Only the steady clock and a positive `end_left_ms` move, while clock()
    // keeps the time it was set to: with 10 ms left, a pause of 4 leaves 6 and one of 8 then
    // leaves 0. A value of -1 stays as it is.
    pauses.push_back(ms);
    steady_now_ms += ms;
    if (end_left_ms > 0)
        end_left_ms = std::max(end_left_ms - ms, 0);
}

DosClock FakeDriver::clock()
{
    return clock_;
}

void FakeDriver::stdout_write(std::string_view text)
{
    stdout_text.append(text);
}

void FakeDriver::stderr_write(std::string_view text)
{
    stderr_text.append(text);
}

void FakeDriver::fatal_write(std::string_view text)
{
    stdout_text.append(text);
    stderr_text.append(text);
}

bool FakeDriver::run_shell(const char* program)
{
    shells.emplace_back(program == nullptr ? "" : program);
    return shell_result;
}

void FakeDriver::shutdown() {}

bool FakeDriver::prepare_console(std::string& why)
{
    // Set even when the console is refused, so it tells that the call was made, not that it
    // succeeded.
    console_prepared = true;
    why = console_refusal_;
    return console_refusal_.empty();
}

void PacingFake::send(int port, uint8_t byte)
{
    FakeDriver::send(port, byte);
    log += static_cast<char>(byte);
    // Set to 1, not added to, so several sends in a row still cost one busy poll. Sending 'A' and
    // polling twice logs "A.~".
    busy_ = 1;
}

uint16_t PacingFake::status(int port)
{
    // The base is asked even while busy, so its holds count down and its gathered bytes are reset
    // on each poll. Its own busy answer is logged as "." too.
    uint16_t s = FakeDriver::status(port);
    if (busy_ > 0) {
        --busy_;
        s = static_cast<uint16_t>(s & ~FOSSIL_TX_EMPTY);
    }
    log += (s & FOSSIL_TX_EMPTY) ? '~' : '.';
    return s;
}

void PacingFake::flush(int port)
{
    FakeDriver::flush(port);
    log += '|';
    // A flush ends the busy poll that a send left behind, so 'A', a flush and a poll log "A|~".
    busy_ = 0;
}

void PacingFake::pause_ms(int ms)
{
    FakeDriver::pause_ms(ms);
    if (log_pauses_) {
        log += 'P';
        log += std::to_string(ms);
    }
}
