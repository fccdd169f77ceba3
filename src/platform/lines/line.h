// One open serial line of the driver: the FOSSIL driver's own input and output
// buffers, its XON/XOFF, the carrier detect it reports, over a backend that moves
// bytes to and from the system (a tty, a pipe, a socket, a Telnet connection).
//
// Nothing here blocks: the driver's waits (real_driver.cpp) poll the descriptors and
// call pump() when they are ready. The line reads no clock either: every call that
// may write, or decide by the time, is handed the time (`now_us`, microseconds on the
// driver's one clock, platform/monotonic_clock.h); when a stream's bytes go is
// batching.h's. A backend that models time of its own (a network serial port's
// transmitter, a device's last character on the wire) reads that clock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/batching.h"
#include "platform/port_map.h"
#include "seam/fossil_bits.h"

enum class Carrier : uint8_t { high, low, unknown };

enum class Io : uint8_t {
    ok,     // done, or some of it
    again,  // nothing can move now
    gone,   // the line has failed or the far end has gone: gone_reason says why
};

// What a kind of line does with the system. A backend never blocks.
class LineBackend {
public:
    virtual ~LineBackend() = default;

    virtual int read_fd() const = 0;
    virtual int write_fd() const = 0;

    // Appends at most `max` received data bytes to `out`.
    virtual Io read(std::string& out, std::size_t max) = 0;
    // Hands over up to `length` bytes; `taken` says how many were accepted.
    virtual Io write(const uint8_t* data, std::size_t length, std::size_t& taken) = 0;

    // Bytes the backend holds itself (protocol replies, escaped data) not yet written.
    // Only a backend that says `holds_output` has them, so that a line asks the others
    // nothing on every character.
    virtual bool has_pending_output() const { return false; }
    virtual Io write_pending() { return Io::ok; }

    // True when everything accepted has left the machine (for a device: the kernel's
    // output queue is empty and its last character sent).
    virtual bool drained() { return !has_pending_output(); }
    // When drained() cannot be seen by poll, how soon to look again, in microseconds;
    // -1 when poll sees it.
    virtual long long drain_check_us() { return -1; }
    // The backend models the far end's transmitter itself (drained() only once the
    // line time of what it took is up): a flush then waits for that, never deferring.
    virtual bool paced() const { return false; }

    // The line's own carrier: DCD, the server's CD, or "connected".
    virtual Carrier carrier() = 0;
    // The carrier can drop without poll() seeing anything (a device's DCD): the
    // watchdog has to look at it. Elsewhere its loss comes with the line's own events
    // (end of input, a hang-up, a reset, a server's notification among its input).
    virtual bool carrier_polled() const { return false; }
    // The far end's own flow control holds our transmitter (RFC 2217 FLOWCONTROL-SUSPEND).
    virtual bool transmit_suspended() const { return false; }
    // The far end's hardware flow control holds what the system has taken (a device's
    // CTS low, with CTS/RTS on): it goes by itself once CTS is up again.
    virtual bool hardware_holds_output() const { return false; }

    virtual void set_line(uint8_t /*line_code*/) {}  // ignored where a line has no speed
    virtual void purge_input() {}                    // what the kernel or the server holds
    virtual void purge_output() {}
    virtual void hardware_flow(bool /*on*/) {}
    virtual void watchdog(bool /*on*/) {}

    std::string gone_reason;
    bool holds_output = false;  // set by a backend that keeps bytes of its own
};

// A ring of bytes of a fixed size. A push into a full one is kept all the same: the
// storage grows for it, and shrinks back once the ring has emptied.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : size_(capacity), data_(capacity) {}
    std::size_t size() const { return count_; }
    std::size_t capacity() const { return size_; }
    std::size_t room() const { return count_ < size_ ? size_ - count_ : 0; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ >= size_; }
    uint8_t front() const { return data_[head_]; }
    // Every byte a relay moves is pushed and popped once: the places wrap by a
    // compare, not a division.
    void push(uint8_t byte)
    {
        if (count_ == data_.size())
            grow();
        std::size_t at = head_ + count_;
        if (at >= data_.size())
            at -= data_.size();
        data_[at] = byte;
        ++count_;
    }
    // `n` bytes at once, as many pushes would take them.
    void push(const uint8_t* bytes, std::size_t n);
    void pop(std::size_t n = 1)
    {
        if (n >= count_) {
            clear();
            return;
        }
        count_ -= n;
        head_ += n;
        if (head_ >= data_.size())
            head_ -= data_.size();
    }
    void clear();
    // The longest run of bytes from the front that lies in one piece.
    const uint8_t* contiguous(std::size_t& length) const;

private:
    void grow();  // twice the storage, the bytes kept in order

    std::size_t size_;
    std::vector<uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class Line {
public:
    static constexpr std::size_t INPUT_SIZE = 4096;
    static constexpr std::size_t OUTPUT_SIZE = 4096;
    // With XON/XOFF on receive: XOFF when the input buffer holds this much, XON again
    // when it is down to the low mark. The quarter left above the high mark takes what
    // is already on its way.
    static constexpr std::size_t INPUT_HIGH = INPUT_SIZE * 3 / 4;
    static constexpr std::size_t INPUT_LOW = INPUT_SIZE / 4;

    // `stream`: output may wait to be written with what follows it (batching.h).
    Line(std::unique_ptr<LineBackend> backend, CarrierSource carrier, bool stream);

    LineBackend& backend() { return *backend_; }

    // Moves what the system has into the input buffer (as room allows) and what the
    // output buffer holds to the system (as flow control allows).
    void pump_input(long long now_us);
    void pump_output(long long now_us);
    void pump(long long now_us)
    {
        pump_input(now_us);
        pump_output(now_us);
    }

    // Asked by a peek or a receive that found the input buffer empty: reads what the
    // system has, unless a stream was just found quiet (Batching::LOOK_US): by a read
    // that took less than it could, or by a wait's poll that saw nothing to read.
    void look_for_input(long long now_us)
    {
        if (in_.empty() && batching_.may_look(now_us))
            pump_input(now_us);
    }
    void found_quiet(long long now_us);

    int peek() const { return in_.empty() ? -1 : in_.front(); }
    int receive(long long now_us)
    {
        if (in_.empty())
            return -1;
        int byte = in_.front();
        in_.pop();
        check_input_flow();
        if (flow_byte_ >= 0)
            pump_output(now_us);
        return byte;
    }
    bool has_input() const { return !in_.empty(); }
    // Counts every byte that has arrived in the input buffer.
    uint64_t arrivals() const { return arrivals_; }

    bool room_for_output() const { return !out_.full(); }
    std::size_t output_queued() const { return out_.size(); }
    // Takes a byte into the output buffer and writes at once on a device, on a stream
    // when a chunk has gathered. The caller makes sure of room, or lets the buffer
    // take the byte beyond its size (the driver, while the far end holds the line and
    // the sysop's key must be served).
    void send(uint8_t byte, long long now_us)
    {
        if (dead_)
            return;
        out_.push(byte);
        // While the system is full the bytes are tried again when poll or the clock
        // says, not on every byte.
        if (batching_.write_on_send(now_us, out_.size(), stalled_))
            pump_output(now_us);
    }
    bool tx_empty();  // everything handed over has left

    // Asked by a flush at `now_us`: true when it may come back at once and leave the
    // bytes to the driver, which writes them before the program waits and otherwise
    // on a driver call within about DEFER_US (write_overdue). That is so on a
    // stream, in a burst, when nothing keeps the bytes back: not the far end's flow
    // control, not a full system buffer, not a dead line. One on a paced backend
    // always waits for the line time.
    bool flush_may_defer(long long now_us)
    {
        bool free = !dead_ && !transmit_held() && !stalled_ && flow_byte_ < 0 && !backend_pending() &&
                    !backend_->paced();
        kept_back_ = batching_.flush_may_defer(now_us, free);
        return kept_back_;
    }
    // The last flush came back at once and bytes still wait in the buffer.
    bool keeping_back() const { return kept_back_ && !out_.empty(); }
    // The program's own text may gather here rather than be waited for byte by byte:
    // on a stream (not a paced one) that nothing holds back, with less than a chunk
    // waiting (a chunk is written as it fills).
    bool gathering() const;
    // Output that waits only by the choice above goes out now.
    void write_deferred(long long now_us);
    // Output that has waited DEFER_US or more goes out now.
    void write_overdue(long long now_us);
    // Output that the system is waiting for now (flow-control bytes, a backend's
    // own, a device's data), apart from what a stream may leave for later.
    bool output_due() const
    {
        if (dead_)
            return false;
        return flow_byte_ >= 0 || (!batching_.stream() && !out_.empty() && !transmit_held()) || backend_pending();
    }

    bool dead() const { return dead_; }
    // The driver gives the line up (the program must end and its output will not
    // leave): it is dead from now on, for `reason`.
    void give_up(const std::string& reason) { fail(reason); }
    const std::string& dead_reason() const { return dead_reason_; }

    // A dead line lets its backend go (the descriptor closed, a device's lock given
    // back, so that the device can come back under its name) and keeps its settings
    // and what it received before it died.
    void release_backend();
    // A dead line alive again on a new backend, which gets the line's settings (its
    // speed and word, hardware flow control, the watchdog's CLOCAL); the far end's
    // XOFF is forgotten, and a far end that our XOFF may still hold gets an XON
    // unless the input buffer is still full enough for the XOFF to stand.
    void revive(std::unique_ptr<LineBackend> backend, long long now_us);

    // Where the carrier comes from from now on (port_map.h, carrier_source): what the
    // TNC said of its link before is not known to a line that was not watching.
    void carrier_from(CarrierSource source)
    {
        if (source != carrier_source_)
            text_carrier_ = false;
        carrier_source_ = source;
    }
    bool carrier();       // FOSSIL_DCD as the status word shows it
    bool carrier_lost();  // the watchdog's test: dead, or carrier known to be low
    // How often the watchdog looks at the carrier, in microseconds, because poll()
    // cannot see it fall: a device's DCD, once a second. -1 where its loss comes with
    // what the line receives (end of input, a hang-up, a server's notification, the
    // TNC's own text) or it cannot be lost: the driver looks whenever it is called,
    // and an idle wait needs no timeout for it.
    long long carrier_look_us() const;
    static constexpr long long CARRIER_LOOK_US = 1000000;
    uint16_t status();

    void purge_input(long long now_us);
    void purge_output(long long now_us);
    void flow_control(uint8_t mask, long long now_us);
    void set_line(uint8_t line_code, long long now_us)
    {
        write_deferred(now_us);  // the data handed over before goes first
        line_code_ = line_code;
        have_line_code_ = true;
        backend_->set_line(line_code);
    }
    void watchdog(bool on)
    {
        watchdog_ = on;
        backend_->watchdog(on);
    }

    // poll() events wanted on the backend's descriptors.
    short read_events() const;
    short write_events() const;
    // How soon (microseconds) the driver must look again although poll sees nothing;
    // -1: no need.
    long long recheck_us();

    bool transmit_held() const { return xoff_received_ || backend_->transmit_suspended(); }
    // The far end holds up what is handed over: its flow control (XON/XOFF, a
    // server's suspend, CTS), or a system buffer it does not empty.
    bool held_up() const { return transmit_held() || stalled_ || backend_->hardware_holds_output(); }

private:
    void take(const std::string& bytes, bool keep);
    void scan_text(uint8_t byte);
    void check_input_flow()
    {
        if ((flow_mask_ & FLOW_XON_XOFF_RX) == 0 || dead_)
            return;
        if (!xoff_sent_ && in_.size() >= INPUT_HIGH)
            send_flow_byte(true);
        else if (xoff_sent_ && in_.size() <= INPUT_LOW)
            send_flow_byte(false);
    }
    void send_flow_byte(bool xoff);  // our XOFF or XON goes ahead of the data
    bool backend_pending() const { return backend_->holds_output && backend_->has_pending_output(); }
    void fail(const std::string& reason);
    void note_stall(long long now_us);

    std::unique_ptr<LineBackend> backend_;
    CarrierSource carrier_source_;
    Batching batching_;
    ByteRing in_{INPUT_SIZE};
    ByteRing out_{OUTPUT_SIZE};
    uint64_t arrivals_ = 0;
    uint8_t flow_mask_ = 0;
    bool have_flow_mask_ = false;  // set by the program, to be given to a new backend
    uint8_t line_code_ = 0;
    bool have_line_code_ = false;
    bool watchdog_ = false;
    bool xoff_received_ = false;  // the far end's XOFF holds our transmitter
    bool xoff_sent_ = false;      // we hold the far end back
    int flow_byte_ = -1;          // XON or XOFF to go out ahead of the data
    bool stalled_ = false;        // the system took no more at the last write
    bool kept_back_ = false;      // the last flush came back at once
    bool busy_seen_ = false;      // tx_empty() last found output on its way
    bool text_carrier_ = false;
    std::string text_tail_;  // the last bytes received, for the TNC's messages
    bool dead_ = false;
    std::string dead_reason_;
    std::string scratch_;
};
