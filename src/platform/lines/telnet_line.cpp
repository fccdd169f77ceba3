// A caller's line that speaks Telnet: the caller's own Telnet connection, handed to
// the door as a descriptor, reached over TCP, or on the standard streams. It runs
// over the line the connection is (fd:N, tcp://, stdio), which still does the
// reading, the writing and the carrier; here the bytes pass through the caller side
// of the Telnet codec, so that no option request, subnegotiation or command the
// caller's client sends reaches the TNC or the screen, and a 0xFF from the TNC
// reaches the caller as one.
#include "platform/lines/lines.h"
#include "platform/telnet.h"

namespace {

// Escaped data not yet written is kept to this: what is handed over beyond it waits
// in the driver's buffer, where a purge can still reach it.
constexpr std::size_t OUT_LIMIT = 1024;

// Answers to the caller's option requests are a few bytes each. A caller that asks
// without end and reads none of the answers would have them pile up without end:
// past this much waiting, the line is taken for gone.
constexpr std::size_t ANSWERS_LIMIT = telnet::MAX_UNREAD_ANSWERS;

class TelnetLine : public LineBackend {
public:
    explicit TelnetLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner))
    {
        holds_output = true;
        filter_.open(out_);
        flush_out();
    }

    int read_fd() const override { return inner_->read_fd(); }
    int write_fd() const override { return inner_->write_fd(); }

    Io read(std::string& out, std::size_t max) override
    {
        raw_.clear();
        Io r = inner_->read(raw_, max);  // data out is never longer than the bytes in
        if (r == Io::gone)
            gone_reason = inner_->gone_reason;
        if (!raw_.empty()) {
            filter_.receive(raw_, out, out_);
            if (out_.size() > ANSWERS_LIMIT) {
                gone_reason = "the caller's Telnet client asks and reads none of the answers";
                return Io::gone;
            }
            if (!out_.empty() && flush_out() == Io::gone)
                return Io::gone;
        }
        return r;
    }

    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        taken = 0;
        if (out_.size() >= OUT_LIMIT && flush_out() == Io::gone)
            return Io::gone;
        // 0xFF doubled towards the caller.
        taken =
            telnet::append_data_within(out_, std::string_view(reinterpret_cast<const char*>(data), length), OUT_LIMIT);
        if (taken == 0)
            return Io::again;
        return flush_out() == Io::gone ? Io::gone : Io::ok;
    }

    bool has_pending_output() const override { return !out_.empty() || inner_->has_pending_output(); }
    Io write_pending() override { return flush_out(); }
    bool drained() override { return out_.empty() && inner_->drained(); }
    long long drain_check_us() override { return inner_->drain_check_us(); }
    bool paced() const override { return inner_->paced(); }

    Carrier carrier() override { return inner_->carrier(); }
    bool carrier_polled() const override { return inner_->carrier_polled(); }
    bool transmit_suspended() const override { return inner_->transmit_suspended(); }

    void set_line(uint8_t line_code) override { inner_->set_line(line_code); }
    void purge_input() override { inner_->purge_input(); }
    void purge_output() override { inner_->purge_output(); }
    void hardware_flow(bool on) override { inner_->hardware_flow(on); }
    void watchdog(bool on) override { inner_->watchdog(on); }

private:
    Io flush_out()
    {
        if (inner_->has_pending_output() && inner_->write_pending() == Io::gone) {
            gone_reason = inner_->gone_reason;
            return Io::gone;
        }
        while (!out_.empty()) {
            std::size_t taken = 0;
            Io r = inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size(), taken);
            out_.erase(0, taken);
            if (r == Io::gone) {
                gone_reason = inner_->gone_reason;
                return r;
            }
            if (taken == 0)
                break;
        }
        return Io::ok;
    }

    std::unique_ptr<LineBackend> inner_;
    telnet::CallerFilter filter_;
    std::string raw_;
    std::string out_;  // escaped data and answers, in the order they are to go
};

}  // namespace

std::unique_ptr<LineBackend> telnet_line(std::unique_ptr<LineBackend> inner)
{
    return std::make_unique<TelnetLine>(std::move(inner));
}
