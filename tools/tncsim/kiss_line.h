// The line to a KISS TNC: a software modem's KISS port over TCP (tcp://HOST:PORT), or
// a serial device (a USB or Bluetooth TNC, DEVICE?baud=N, 8N1 at 9600 unless said).
// It opens the line, reads and writes it without blocking, holds at most OUT_LIMIT
// for a TNC that does not read, and reopens a line that was lost (the modem's port
// closed, the TNC unplugged) with the backoff of redial.h. What it reads, and its
// openings and losses, go to its Listener. Single-threaded, driven by the server's
// poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dial.h"
#include "drops.h"
#include "platform/posix/fd.h"
#include "redial.h"

struct KissLineSpec {
    std::string host;  // tcp://HOST:PORT
    std::string port;
    std::string device;  // or a serial device, at `baud`
    uint32_t baud = 9600;
    std::string shown;  // as given, for messages
};

// "tcp://HOST:PORT" (an IPv6 address in brackets) or an absolute device path with an
// optional "?baud=N" (a speed the serial port has: 1200 to 230400). False for
// anything else.
bool parse_kiss_line(std::string_view text, KissLineSpec& spec);

class KissLine {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void line_opened(int64_t now) = 0;
        virtual void line_bytes(std::string_view bytes, int64_t now) = 0;
        virtual void line_lost(int64_t now) = 0;
    };

    // Bytes that wait for a TNC that does not read; what does not fit is dropped, a
    // KISS frame at a time.
    static constexpr std::size_t OUT_LIMIT = 64 * 1024;

    KissLine(KissLineSpec spec, Listener& listener);

    // Opens the line at start, waiting at most `ms`. False with the reason, in one line.
    bool start(int ms, int64_t now, std::string& error);
    const std::string& shown() const { return spec_.shown; }
    bool up() const { return state_ == State::up; }

    // One KISS frame, to be written whole, or dropped (counted, and said once).
    void write(std::string_view frame);

    // For the server's poll: the descriptor (-1 while there is none) and what it waits for.
    int fd() const { return fd_.get(); }
    short poll_events() const;
    void on_poll(short revents, int64_t now);
    // Reopens when due, and notes a line that has stayed up.
    void advance(int64_t now);
    int64_t next_event() const;  // -1 for nothing timed
    // Before tncsim ends: what waits is written, if the TNC takes it within `ms`.
    void finish(int ms);

private:
    enum class State : uint8_t { down, connecting, up };

    bool open_device(std::string& error);
    bool begin_open(std::string& error);
    void opened(int64_t now);
    void lost(const std::string& why, int64_t now);
    void write_out(int64_t now);
    void read_in(int64_t now);

    KissLineSpec spec_;
    Listener& listener_;
    std::vector<DialAddress> addresses_;
    std::size_t address_ = 0;
    Fd fd_;
    State state_ = State::down;
    int64_t connect_deadline_ = -1;
    Redial redial_;
    std::string out_;
    Drops out_drops_;
};
