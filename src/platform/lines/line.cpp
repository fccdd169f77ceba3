#include "platform/lines/line.h"

#include <poll.h>

#include <algorithm>
#include <string_view>

#include "seam/ascii.h"
#include "seam/fossil_bits.h"

namespace {

// The TNC's own words for a connection made and lost. Both are 16 bytes long.
constexpr std::string_view CONNECTED_TEXT = "*** CONNECTED to";
constexpr std::string_view DISCONNECTED_TEXT = "*** DISCONNECTED";
constexpr std::size_t TEXT_TAIL = 16;

// At most this many reads when input is purged: what is there now, not a stream that
// never stops.
constexpr int PURGE_READS = 64;

// What a dead line stands on once its backend has gone: nothing to read or write,
// no carrier.
class NoBackend : public LineBackend {
public:
    int read_fd() const override { return -1; }
    int write_fd() const override { return -1; }
    Io read(std::string& /*out*/, std::size_t /*max*/) override { return Io::again; }
    Io write(const uint8_t* /*data*/, std::size_t /*length*/, std::size_t& taken) override
    {
        taken = 0;
        return Io::again;
    }
    Carrier carrier() override { return Carrier::low; }
};

}  // namespace

void ByteRing::grow()
{
    std::vector<uint8_t> grown(std::max<std::size_t>(2 * data_.size(), 1));
    for (std::size_t i = 0; i < count_; ++i)
        grown[i] = data_[(head_ + i) % data_.size()];
    data_.swap(grown);
    head_ = 0;
}

void ByteRing::push(const uint8_t* bytes, std::size_t n)
{
    while (count_ + n > data_.size())
        grow();
    std::size_t at = head_ + count_;
    if (at >= data_.size())
        at -= data_.size();
    const std::size_t first = std::min(n, data_.size() - at);
    std::copy_n(bytes, first, data_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(bytes + first, n - first, data_.begin());
    count_ += n;
}

void ByteRing::clear()
{
    head_ = count_ = 0;
    if (data_.size() > size_) {
        data_.assign(size_, 0);
        data_.shrink_to_fit();
    }
}

const uint8_t* ByteRing::contiguous(std::size_t& length) const
{
    length = std::min(count_, data_.size() - head_);
    return data_.data() + head_;
}

Line::Line(std::unique_ptr<LineBackend> backend, CarrierSource carrier, bool stream)
    : backend_(std::move(backend)), carrier_source_(carrier), batching_(stream)
{
}

void Line::fail(const std::string& reason)
{
    if (dead_)
        return;
    // What the far end sent before it went is still taken (a server's last words,
    // "Port already in use"), and its own end is the better reason: a write that
    // failed can only say that the pipe is broken.
    std::string why = reason;
    for (int i = 0; i < PURGE_READS && !in_.full(); ++i) {
        std::string last;
        Io r = backend_->read(last, in_.room());
        take(last, true);
        if (r == Io::gone && !backend_->gone_reason.empty())
            why = backend_->gone_reason;
        if (r != Io::ok || last.empty())
            break;
    }
    dead_ = true;
    dead_reason_ = why.empty() ? std::string("the line has gone") : why;
    // Nobody will take what is still waiting to go.
    out_.clear();
    flow_byte_ = -1;
    stalled_ = false;
    // Whatever the TNC said of its link, it is not known any more.
    text_carrier_ = false;
    text_tail_.clear();
}

void Line::release_backend()
{
    if (dead_)
        backend_ = std::make_unique<NoBackend>();
}

void Line::revive(std::unique_ptr<LineBackend> backend, long long now_us)
{
    backend_ = std::move(backend);
    dead_ = false;
    dead_reason_.clear();
    xoff_received_ = false;
    stalled_ = false;
    batching_.look_at_once();
    if (have_line_code_)
        backend_->set_line(line_code_);
    if (have_flow_mask_)
        backend_->hardware_flow((flow_mask_ & FLOW_CTS_RTS) != 0);
    if (watchdog_)
        backend_->watchdog(true);
    if (xoff_sent_) {
        xoff_sent_ = false;
        flow_byte_ = XON;
    }
    check_input_flow();
    pump_output(now_us);
}

void Line::scan_text(uint8_t byte)
{
    text_tail_.push_back(static_cast<char>(byte));
    if (text_tail_.size() > TEXT_TAIL)
        text_tail_.erase(0, text_tail_.size() - TEXT_TAIL);
    if (text_tail_ == CONNECTED_TEXT)
        text_carrier_ = true;
    else if (text_tail_ == DISCONNECTED_TEXT)
        text_carrier_ = false;
}

// Received bytes, kept in the input buffer or (purging) dropped. The flow-control
// bytes and the TNC's messages act either way. The runs between the far end's XON and
// XOFF go into the buffer whole: a flood's every byte passes here.
void Line::take(const std::string& bytes, bool keep)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    const bool flow = (flow_mask_ & FLOW_XON_XOFF_TX) != 0;
    for (std::size_t i = 0; i < size;) {
        std::size_t run = i;
        while (run < size && !(flow && (data[run] == XOFF || data[run] == XON)))
            ++run;
        if (carrier_source_ == CarrierSource::text)
            for (std::size_t j = i; j < std::min(run + 1, size); ++j)
                scan_text(data[j]);
        if (keep) {
            const std::size_t n = std::min(run - i, in_.room());
            in_.push(data + i, n);
            arrivals_ += n;
        }
        if (run < size)
            xoff_received_ = data[run] == XOFF;
        i = run + 1;
    }
}

void Line::send_flow_byte(bool xoff)
{
    xoff_sent_ = xoff;
    flow_byte_ = xoff ? XOFF : XON;
}

void Line::pump_input(long long now_us)
{
    if (dead_ || in_.full())
        return;
    scratch_.clear();
    // Into an empty buffer the program is keeping up, and a read that filled it past
    // the XOFF mark would tell the far end to stop, and start again a moment later,
    // for every read of a flood relayed at full speed. So such a read stops short of
    // the mark; what is left waits in the system for the next. A buffer the program
    // leaves standing still fills to the brim, and says XOFF.
    std::size_t room = in_.empty() && !xoff_sent_ ? INPUT_HIGH - 1 : in_.room();
    Io r = backend_->read(scratch_, room);
    // A read that took less than it could found the system with no more to give.
    batching_.looked(now_us, r == Io::ok && scratch_.size() >= room);
    take(scratch_, true);
    if (r == Io::gone)
        fail(backend_->gone_reason);
    check_input_flow();
    if (flow_byte_ >= 0 || backend_pending())
        pump_output(now_us);
}

void Line::found_quiet(long long now_us)
{
    batching_.looked(now_us, false);
}

void Line::pump_output(long long now_us)
{
    if (dead_)
        return;
    if (backend_pending() && backend_->write_pending() == Io::gone) {
        fail(backend_->gone_reason);
        return;
    }
    if (flow_byte_ >= 0) {
        auto byte = static_cast<uint8_t>(flow_byte_);
        std::size_t taken = 0;
        Io r = backend_->write(&byte, 1, taken);
        if (r == Io::gone) {
            fail(backend_->gone_reason);
            return;
        }
        if (taken == 0) {
            note_stall(now_us);
            return;
        }
        flow_byte_ = -1;
    }
    // A backend may take a piece at a time (the RFC 2217 line escapes into a buffer
    // of its own): on until the system takes nothing more.
    while (!out_.empty() && !transmit_held()) {
        std::size_t length = 0;
        const uint8_t* data = out_.contiguous(length);
        std::size_t taken = 0;
        Io r = backend_->write(data, length, taken);
        if (r == Io::gone) {
            fail(backend_->gone_reason);
            return;
        }
        out_.pop(taken);
        if (taken == 0 || backend_pending())
            break;
    }
    note_stall(now_us);
}

// After a write: whether the system left some of it waiting.
void Line::note_stall(long long now_us)
{
    stalled_ = flow_byte_ >= 0 || backend_pending() || (!out_.empty() && !transmit_held());
    if (stalled_)
        batching_.left_waiting(now_us);
}

bool Line::gathering() const
{
    return batching_.stream() && !backend_->paced() && out_.size() < Batching::CHUNK && !dead_ && !transmit_held() &&
           !stalled_ && flow_byte_ < 0 && !backend_pending();
}

void Line::write_deferred(long long now_us)
{
    if (batching_.stream() && !dead_ && !out_.empty() && !stalled_ && !transmit_held())
        pump_output(now_us);
}

void Line::write_overdue(long long now_us)
{
    if (!dead_ && !out_.empty() && !transmit_held() && batching_.overdue(now_us))
        pump_output(now_us);
}

bool Line::tx_empty()
{
    if (dead_)
        return true;
    const bool empty = out_.empty() && flow_byte_ < 0 && backend_->drained();
    busy_seen_ = !empty;
    return empty;
}

bool Line::carrier()
{
    switch (carrier_source_) {
    case CarrierSource::on: return true;
    case CarrierSource::off: return false;
    case CarrierSource::text: return text_carrier_;
    case CarrierSource::line: break;
    }
    return !dead_ && backend_->carrier() == Carrier::high;
}

bool Line::carrier_lost()
{
    if (dead_)
        return true;
    switch (carrier_source_) {
    case CarrierSource::on: return false;
    case CarrierSource::off: return true;
    case CarrierSource::text: return !text_carrier_;
    case CarrierSource::line: break;
    }
    // A network serial port that has not yet said where its carrier stands has not
    // lost it.
    return backend_->carrier() == Carrier::low;
}

long long Line::carrier_look_us() const
{
    return carrier_source_ == CarrierSource::line && !dead_ && backend_->carrier_polled() ? CARRIER_LOOK_US : -1;
}

uint16_t Line::status()
{
    uint16_t word = FOSSIL_ALWAYS;
    if (carrier())
        word |= FOSSIL_DCD;
    if (!in_.empty())
        word |= FOSSIL_INPUT;
    if (!out_.full() || dead_)
        word |= FOSSIL_ROOM;
    if (tx_empty())
        word |= FOSSIL_TX_EMPTY;
    return word;
}

void Line::purge_input(long long now_us)
{
    write_deferred(now_us);  // the data handed over before goes ahead of the server's purge
    in_.clear();
    // What the system holds now goes too, through take() so that a flow-control byte
    // or a TNC message in it still counts.
    for (int i = 0; i < PURGE_READS && !dead_; ++i) {
        scratch_.clear();
        Io r = backend_->read(scratch_, INPUT_SIZE);
        take(scratch_, false);
        if (r == Io::gone)
            fail(backend_->gone_reason);
        if (r != Io::ok || scratch_.empty())
            break;
    }
    in_.clear();  // with what a line that died meanwhile took as its last words
    backend_->purge_input();
    check_input_flow();
    pump_output(now_us);
}

void Line::purge_output(long long now_us)
{
    // What a stream kept back by choice would have gone at the flush or the send on a
    // device: it goes now. Only what the far end or the system holds up is purged.
    write_deferred(now_us);
    out_.clear();
    stalled_ = flow_byte_ >= 0 || backend_pending();
    backend_->purge_output();
}

void Line::flow_control(uint8_t mask, long long now_us)
{
    write_deferred(now_us);  // handed over under the old mask, and ahead of a SET-CONTROL
    flow_mask_ = mask;
    have_flow_mask_ = true;
    if ((mask & FLOW_XON_XOFF_TX) == 0)
        xoff_received_ = false;
    if ((mask & FLOW_XON_XOFF_RX) == 0 && xoff_sent_) {
        // The far end must not be left waiting for an XON nobody will send.
        xoff_sent_ = false;
        flow_byte_ = XON;
    }
    backend_->hardware_flow((mask & FLOW_CTS_RTS) != 0);
    check_input_flow();
    pump_output(now_us);
}

short Line::read_events() const
{
    if (dead_ || in_.full())
        return 0;
    return POLLIN;
}

short Line::write_events() const
{
    if (dead_)
        return 0;
    if (flow_byte_ >= 0 || backend_pending() || (!out_.empty() && !transmit_held()))
        return POLLOUT;
    return 0;
}

long long Line::recheck_us()
{
    // A dead line has nothing left to drain: what it held was dropped with it.
    if (dead_)
        return -1;
    if (out_.empty() && flow_byte_ < 0 && !backend_pending()) {
        if (!backend_->drained())
            return backend_->drain_check_us();
        // Drained since a wait last found it busy, and nothing poll can see will come
        // of it: that wait is woken at once to find it empty, or it would sleep on.
        const bool wake = busy_seen_;
        busy_seen_ = false;
        return wake ? 0 : -1;
    }
    return -1;
}
