#include "platform/real_driver.h"

#include <time.h>

#include <algorithm>
#include <climits>

#include "seam/exit_codes.h"

namespace {

// wait_tx waits at most this long before the caller looks at the status again.
constexpr int WAIT_TX_MS = 50;

}  // namespace

RealDriver::RealDriver() : clock_(system_clock_), wait_(clock_) {}

RealDriver::RealDriver(WaitClock& clock) : clock_(clock), wait_(clock_) {}

RealDriver::~RealDriver()
{
    shutdown();
}

// ---- what every call does first ----

void RealDriver::read_clock()
{
    now_us_ = clock_.now_us();
    clock_calls_left_ = CLOCK_CALLS;
    look_due_ = true;
    service_wanted_ = true;
}

void RealDriver::service_due()
{
    if (shut_down_)
        return;
    // Cleared before the flags are looked at: one that comes meanwhile sets it again.
    // A SIGINT left for the break handler is the keyboard check's (check_interrupt).
    Signals::clear_arrived();
    long long now = now_us_ / 1000;
    if (!end_.ending()) {
        if (Signals::hangup())
            hang_up(Signals::hangup_signal_number() == SIGTERM ? HangUp::sigterm : HangUp::sighup);
        // Without a break handler a Ctrl-C ends the program, as DOS ended it.
        if (Signals::interrupt() && keyboard.break_handler == nullptr && !shell_.running())
            end_program(EXIT_INTERRUPTED);
    } else if (end_.insisted(now, Signals::hangups())) {
        // The BBS insists: what is left of the end is cut short.
        service_wanted_ = true;
    }
    // What follows goes by the clock, or looks at the lines as the last clock reading
    // found them: once for each reading is enough.
    if (!look_due_)
        return;
    look_due_ = false;
    service_wanted_ = end_.ending();
    if (ports_.look(now_us_, end_.ending()))
        hang_up(HangUp::carrier_lost);
    display_.service(now_us_);
}

void RealDriver::check_interrupt()
{
    if (!Signals::interrupt() || shell_.running() || end_.ending() || shut_down_)
        return;
    Signals::clear_interrupt();
    if (keyboard.break_handler != nullptr && keyboard.break_handler() != 0)
        return;
    end_program(EXIT_INTERRUPTED);
}

void RealDriver::hang_up(HangUp cause)
{
    // Once: the handler itself works the TNC's line through this driver, and every
    // wait from here on is bounded by the grace time.
    hung_up = cause;
    end_.hang_up(clock_ms(), Signals::hangups());
    service_wanted_ = true;
    if (hangup_handler != nullptr)
        hangup_handler();
    end_program(EXIT_HANGUP);
}

// ---- the program's end ----

void RealDriver::bound_end(long long deadline_ms)
{
    end_.bound(deadline_ms);
    service_wanted_ = true;
}

void RealDriver::give_up_if_overdue(Line& l)
{
    if (end_.passed(clock_ms()) && !l.tx_empty())
        l.give_up("its output had not left when the program had to end");
}

void RealDriver::end_within(int ms)
{
    // A SIGHUP or SIGTERM not yet seen counts as one during the end.
    bound_end(clock_ms() + std::max(ms, 0));
}

int RealDriver::end_ms_left()
{
    service();  // a signal that has come meanwhile shortens the bound now
    return end_.ms_left(clock_ms());
}

void RealDriver::shutdown()
{
    if (shut_down_)
        return;
    shut_down_ = true;
    // Every wait from here is bounded: the lines get a last chance to send what they
    // hold, and no more.
    bound_end(clock_ms() + CLOSE_DRAIN_MS);
    shell_.hang_up();
    display_.close();
    for (int port = 0; port < PORT_MAP_SIZE; ++port)
        close(port);
}

// ---- the wait's rounds ----

long long RealDriver::begin_round()
{
    service();
    // Nothing a stream keeps back waits through a wait.
    ports_.write_deferred(now_us_);
    return end_.deadline_us();
}

// What the sleep watches, and for how long at most: the wake pipe of the signals, the
// terminal, every line (and a connect under way), the console's socket; the timeout
// cut to the soonest of the watchdog's look at a device's carrier, a line's drain, a
// revival's next step, a half-read key, a running shell and the end's bound (the
// wait's deadline). Nothing else: an idle wait over streams sleeps until something
// comes.
void RealDriver::watch(PollSet& set, long long now)
{
    signals_.watch(set);
    display_.watch_terminal(set, now);
    ports_.watch(set, now, end_.ending());
    if (shell_.running())
        set.cap(Shell::CHECK_MS * 1000LL);
    // The screen is up to date before any wait the eye could see; a wait of less
    // than a frame (a character's time on a paced line) draws as often as a frame.
    display_.draw(now, set.timeout_us < 0 || set.timeout_us >= Display::DRAW_MS * 1000LL);
    display_.watch_remote(set, now);
}

bool RealDriver::wait_on_line(int port, int timeout_ms, const std::function<bool(Line&)>& until)
{
    return wait_for(
        [&] {
            Line* l = ports_.line(port);
            if (l == nullptr)
                return true;
            l->pump_output(now_us_);
            return until(*l);
        },
        timeout_ms);
}

// ---- the lines ----

bool RealDriver::open(int port)
{
    service();
    const Ports::Opened opened = ports_.open(port, [] { return Signals::hangup() || Signals::interrupt(); });
    if (opened == Ports::Opened::failed)
        service();  // a signal that cut the open short is acted on now
    return opened == Ports::Opened::open;
}

void RealDriver::close(int port)
{
    if (ports_.line(port) == nullptr)
        return;
    // What was handed over goes first (the TNC's callsign at the end of a session),
    // for a while; a line held by flow control for longer is given up.
    wait_on_line(port, CLOSE_DRAIN_MS, [](Line& l) { return l.tx_empty(); });
    ports_.forget(port);
}

bool RealDriver::line_event(LineEvent& event)
{
    look_due_ = true;  // a line that has just died is told at once
    service_wanted_ = true;
    service();
    return ports_.take_event(event);
}

bool RealDriver::reach_line(int port, int ms)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return false;
    if (!l->dead())
        return true;
    if (ms <= 0 || ports_.watched(port) || shut_down_)
        return false;
    const long long now = clock_ms();
    ports_.begin_reach(port, now, now_us_, end_.ending());
    const long long until = now + ms;
    wait_for([&] { return ports_.reach_over(port, now_us_ / 1000, until); }, ms);
    const Line* w = ports_.line(port);
    return w != nullptr && !w->dead();
}

// ---- the serial operations ----

// While the far end holds the line up (a caller's XOFF, a server's suspend), a key
// ends a wait for the line's output: the bytes stay in the driver's buffer and go when
// the far end lets go, and the sysop's keys are served meanwhile (CTRL K must end a
// session whatever the caller does).
bool RealDriver::key_while_held(Line& l)
{
    display_.fetch_key(now_us_);
    return l.held_up() && display_.pending() >= 0;
}

void RealDriver::set_line(int port, uint8_t line_code)
{
    if (Line* l = serviced_line(port))
        l->set_line(line_code, now_us_);
}

void RealDriver::send(int port, uint8_t byte)
{
    Line* l = serviced_line(port);
    if (l == nullptr || l->dead())
        return;
    if (l->room_for_output())
        l->send(byte, now_us_);
    else
        send_when_room(port, byte);
}

// Apart from send(), whose every call would otherwise pay for setting up this wait.
void RealDriver::send_when_room(int port, uint8_t byte)
{
    ports_.line(port)->pump_output(now_us_);
    wait_on_line(port, -1, [this](Line& w) { return w.dead() || w.room_for_output() || key_while_held(w); });
    Line* l = ports_.line(port);
    if (l == nullptr)
        return;
    // Beyond the buffer's size for a key, as a flush comes back for one; else full
    // still only when the end's bound ran out: the line is given up.
    if (l->room_for_output() || key_while_held(*l))
        l->send(byte, now_us_);
    else
        give_up_if_overdue(*l);
}

int RealDriver::receive(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return -1;
    l->look_for_input(now_us_);
    return l->receive(now_us_);
}

// A peek moves what the system waits for too (our XON, a server's answers), as the
// FOSSIL's interrupts did: the relay peeks at each line on every pass, and a receive
// follows only a peek that found a byte.
int RealDriver::peek(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return -1;
    l->look_for_input(now_us_);
    if (l->output_due())
        l->pump_output(now_us_);
    return l->peek();
}

uint16_t RealDriver::status(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return 0;
    l->pump(now_us_);
    return l->status();
}

void RealDriver::flush(int port)
{
    // Whether a flush comes in a burst or after a quiet spell is a matter of time,
    // however little the program called meanwhile; one after a flush whose bytes are
    // still kept back is in that one's burst.
    if (Line* before = ports_.line(port); before == nullptr || !before->keeping_back())
        read_clock();
    Line* l = serviced_line(port);
    if (l == nullptr)
        return;
    // A stream in a burst: the bytes go with the ones that follow, within DEFER_US,
    // or before the program next waits or asks the status.
    if (!l->flush_may_defer(now_us_))
        flush_now(port, *l);
}

void RealDriver::flush_now(int port, Line& l)
{
    l.pump_output(now_us_);
    // Gone at once (a device's byte in the kernel's hands, a stream's in the socket):
    // nothing to wait for.
    if (l.tx_empty())
        return;
    wait_on_line(port, -1, [this](Line& w) { return w.tx_empty() || key_while_held(w); });
    if (Line* w = ports_.line(port))
        give_up_if_overdue(*w);
}

void RealDriver::wait_tx(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return;
    l->pump_output(now_us_);
    std::size_t queued = l->output_queued();
    uint64_t keys = display_.key_arrivals();
    // Back to the caller as soon as there is something new to look at: output gone,
    // some of it gone, or a key.
    wait_on_line(port, WAIT_TX_MS, [&](Line& w) {
        display_.fetch_key(now_us_);
        return w.tx_empty() || w.output_queued() < queued || display_.key_arrivals() != keys;
    });
    // A caller that looks at the status until the line is empty must not spin once
    // the end's time is up.
    if (Line* w = ports_.line(port))
        give_up_if_overdue(*w);
}

bool RealDriver::gathering(int port)
{
    Line* l = serviced_line(port);
    return l != nullptr && l->gathering();
}

void RealDriver::purge_output(int port)
{
    if (Line* l = serviced_line(port))
        l->purge_output(now_us_);
}

void RealDriver::purge_input(int port)
{
    if (Line* l = serviced_line(port))
        l->purge_input(now_us_);
}

void RealDriver::flow_control(int port, uint8_t mask)
{
    if (Line* l = serviced_line(port))
        l->flow_control(mask, now_us_);
}

// ---- the keyboard and the wait ----

void RealDriver::look_at_keyboard()
{
    service();
    check_interrupt();
    display_.ensure_terminal();
}

int RealDriver::key_peek()
{
    look_at_keyboard();
    display_.fetch_key(now_us_);
    return display_.pending();
}

int RealDriver::key_read()
{
    look_at_keyboard();
    display_.fetch_key(now_us_);
    if (display_.pending() < 0) {
        // Headless, no key ever comes: this waits for the end (a signal, the watchdog).
        wait_for(
            [&] {
                check_interrupt();
                display_.fetch_key(now_us_);
                return display_.pending() >= 0;
            },
            -1);
    }
    return display_.take_key();
}

WaitResult RealDriver::wait_input(int timeout_ms)
{
    look_at_keyboard();
    // Input is what arrived since the last return: a byte the program leaves in a
    // buffer (the TNC's output during chat) does not wake it over and over.
    auto arrivals = [this] { return display_.key_arrivals() + ports_.events_posted() + ports_.arrivals(); };
    bool got = wait_for(
        [&] {
            check_interrupt();
            display_.fetch_key(now_us_);
            return arrivals() != seen_arrivals_;
        },
        timeout_ms);
    seen_arrivals_ = arrivals();
    return got ? WaitResult::input : WaitResult::timeout;
}

// ---- DOS services ----

void RealDriver::pause_ms(int ms)
{
    service();
    display_.draw(now_us_, true);
    wait_for([] { return false; }, std::max(ms, 0));
}

DosClock RealDriver::clock()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    DosClock c{};
    c.year = static_cast<int16_t>(t.tm_year + 1900);
    c.month = static_cast<uint8_t>(t.tm_mon + 1);
    c.day = static_cast<uint8_t>(t.tm_mday);
    c.hour = static_cast<uint8_t>(t.tm_hour);
    c.minute = static_cast<uint8_t>(t.tm_min);
    c.second = static_cast<uint8_t>(t.tm_sec);
    c.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    return c;
}

bool RealDriver::run_shell(const char* program)
{
    service();
    if (program == nullptr || *program == '\0')
        return false;
    bool on_terminal = display_.on_terminal();
    int terminal_fd = on_terminal ? display_.terminal_fd() : -1;
    if (on_terminal)
        display_.suspend();
    if (!shell_.prepare()) {
        if (on_terminal)
            display_.resume(screen, false);
        return false;
    }
    bool ran = shell_.run(program, terminal_fd, [this](const std::function<bool()>& done) { wait_for(done, -1); });
    if (on_terminal)
        display_.resume(screen, true);
    return ran;
}
