// A line's input and output buffers with XON/XOFF both ways, over a system that
// takes and gives bytes a few at a time or not at all, while the flow-control mask
// changes and the buffers are purged. What must hold: the program receives exactly
// the far end's bytes, in order, less the XON and XOFF that flow control takes out
// and what a purge of input drops, and peek shows the next of them; the far end
// receives exactly the program's bytes, in order, less what a purge of output drops,
// with our own XON and XOFF between them; no data goes out between the far end's
// XOFF and its XON; once the program has read everything, the far end is not left
// held by our XOFF; a carrier taken from the TNC's words follows the last of them.
//
// Input: a byte of choices (stream or device, carrier from the line or the text),
// then a run of steps, each a byte saying what happens next and its bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/lines/line.h"
#include "serial/fossil.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr std::string_view CONNECTED = "*** CONNECTED to";
constexpr std::string_view DISCONNECTED = "*** DISCONNECTED";
constexpr std::size_t UNLIMITED = 1 << 20;

bool flow_byte(uint8_t b)
{
    return b == XON || b == XOFF;
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What the line must do, and what it did, seen from both ends.
struct Model {
    uint8_t mask = 0;
    bool far_held = false;    // the far end's XOFF holds our transmitter
    bool purging = false;     // bytes read now are dropped
    std::string expected_in;  // what the program is to receive
    std::string received;
    std::string sent;       // what the program handed over
    std::string wire_data;  // what reached the far end, our XON and XOFF left out
    int last_flow = -1;     // our last XON or XOFF on the wire
    std::string heard;      // every byte the far end sent, for the TNC's words
    bool text_carrier = false;

    void delivered(uint8_t b)
    {
        heard += static_cast<char>(b);
        if (ends_with(heard, CONNECTED))
            text_carrier = true;
        else if (ends_with(heard, DISCONNECTED))
            text_carrier = false;
        if (heard.size() > 64)
            heard.erase(0, heard.size() - 32);
        if ((mask & FLOW_XON_XOFF_TX) != 0 && flow_byte(b)) {
            far_held = b == XOFF;
            return;
        }
        if (!purging)
            expected_in += static_cast<char>(b);
    }

    void written(uint8_t b)
    {
        if (flow_byte(b)) {
            last_flow = b;
            return;
        }
        FUZZ_REQUIRE(!far_held, "data went out while the far end's XOFF held the line");
        wire_data += static_cast<char>(b);
    }
};

class FakeSystem : public LineBackend {
public:
    explicit FakeSystem(Model& m) : m_(m) {}
    int read_fd() const override { return -1; }
    int write_fd() const override { return -1; }
    Io read(std::string& out, std::size_t max) override
    {
        if (gone_) {
            gone_reason = "the fake system has gone";
            return Io::gone;
        }
        const std::size_t n = std::min({max, incoming.size(), read_cap});
        for (std::size_t i = 0; i < n; ++i)
            m_.delivered(static_cast<uint8_t>(incoming[i]));
        out.append(incoming, 0, n);
        incoming.erase(0, n);
        return n > 0 ? Io::ok : Io::again;
    }
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        taken = 0;
        if (gone_) {
            gone_reason = "the fake system has gone";
            return Io::gone;
        }
        taken = std::min(length, write_cap);
        for (std::size_t i = 0; i < taken; ++i)
            m_.written(data[i]);
        return taken > 0 ? Io::ok : Io::again;
    }
    Carrier carrier() override { return Carrier::high; }

    std::string incoming;
    std::size_t read_cap = UNLIMITED;
    std::size_t write_cap = UNLIMITED;
    bool gone_ = false;

private:
    Model& m_;
};

std::size_t cap(uint8_t b)
{
    return b >= 0x80 ? UNLIMITED : b % 9;
}

class Rig {
public:
    Rig(bool stream, CarrierSource carrier) : carrier_(carrier)
    {
        auto system = std::make_unique<FakeSystem>(m_);
        system_ = system.get();
        line_ = std::make_unique<Line>(std::move(system), carrier, stream);
    }

    void step(FuzzInput& input)
    {
        const uint8_t what = input.byte();
        now_ += what;
        switch (what % 13) {
        case 0: system_->incoming += input.take(input.below_or(255)); break;
        case 1: line_->pump_input(now_); break;
        case 2: receive(input.below_or(255)); break;
        case 3: send(input.take(input.below_or(255))); break;
        case 4: line_->pump_output(now_); break;
        case 5: flow_control(input.byte()); break;
        case 6: system_->write_cap = cap(input.byte()); break;
        case 7: system_->read_cap = cap(input.byte()); break;
        case 8:
            m_.expected_in = m_.received;
            m_.purging = true;
            line_->purge_input(now_);
            m_.purging = false;
            break;
        case 9:
            line_->purge_output(now_);
            m_.sent = m_.wire_data;
            break;
        case 10: other(input.byte()); break;
        case 11: line_->look_for_input(now_); break;
        case 12:
            if (input.byte() == 0xFF)
                system_->gone_ = true;
            line_->pump(now_);
            break;
        }
        check();
    }

    // Everything read and written that can be, with a system that takes and gives all.
    void finish()
    {
        system_->read_cap = system_->write_cap = UNLIMITED;
        for (int guard = 0; guard < 10000; ++guard) {
            line_->pump(now_);
            const std::size_t before = m_.received.size();
            receive(UNLIMITED);
            check();
            if (m_.received.size() == before && system_->incoming.empty())
                break;
        }
        line_->pump(now_);
        check();
        if (line_->dead())
            return;
        FUZZ_REQUIRE(m_.received == m_.expected_in,
                     "the program got \"" + printable(m_.received) + "\" of \"" + printable(m_.expected_in) + "\"");
        FUZZ_REQUIRE(m_.last_flow != XOFF, "the far end is left held by our XOFF with the buffer empty");
        if (!line_->transmit_held())
            FUZZ_REQUIRE(m_.wire_data == m_.sent,
                         "the far end got \"" + printable(m_.wire_data) + "\" of \"" + printable(m_.sent) + "\"");
        FUZZ_REQUIRE(line_->tx_empty() == (m_.wire_data == m_.sent), "tx_empty is not what was written");
    }

private:
    void receive(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const int peeked = line_->peek();
            const int b = line_->receive(now_);
            FUZZ_REQUIRE(peeked == b, "peek showed another byte than the one received");
            if (b < 0)
                break;
            m_.received += static_cast<char>(b);
        }
    }

    void send(std::string_view bytes)
    {
        for (char c : bytes) {
            auto b = static_cast<uint8_t>(c);
            if (flow_byte(b))
                ++b;  // a line under XON/XOFF carries no XON or XOFF as data
            if (!line_->room_for_output())
                break;
            line_->send(b, now_);
            if (!line_->dead())
                m_.sent += static_cast<char>(b);
        }
    }

    void flow_control(uint8_t mask)
    {
        mask &= FLOW_XON_XOFF_TX | FLOW_XON_XOFF_RX | FLOW_CTS_RTS;
        if ((mask & FLOW_XON_XOFF_TX) == 0)
            m_.far_held = false;
        m_.mask = mask;
        line_->flow_control(mask, now_);
    }

    void other(uint8_t what)
    {
        switch (what % 6) {
        case 0: line_->write_deferred(now_); break;
        case 1: line_->write_overdue(now_); break;
        case 2: line_->flush_may_defer(now_); break;
        case 3: line_->status(); break;
        case 4: line_->tx_empty(); break;
        case 5: line_->set_line(what, now_); break;
        }
    }

    void check()
    {
        FUZZ_REQUIRE(m_.expected_in.compare(0, m_.received.size(), m_.received) == 0,
                     "received \"" + printable(m_.received) + "\", not the start of \"" + printable(m_.expected_in) +
                         "\"");
        FUZZ_REQUIRE(m_.sent.compare(0, m_.wire_data.size(), m_.wire_data) == 0,
                     "the far end got \"" + printable(m_.wire_data) + "\", not the start of \"" + printable(m_.sent) +
                         "\"");
        FUZZ_REQUIRE(line_->transmit_held() == m_.far_held, "the far end's XOFF is not followed");
        if (line_->peek() >= 0 && !line_->dead())
            FUZZ_REQUIRE(m_.received.size() < m_.expected_in.size() &&
                             line_->peek() == static_cast<uint8_t>(m_.expected_in[m_.received.size()]),
                         "peek shows a byte out of order");
        const uint16_t status = line_->status();
        FUZZ_REQUIRE(((status & FOSSIL_TX_EMPTY) != 0) == line_->tx_empty(), "the status word's TX empty");
        if (carrier_ == CarrierSource::text && !line_->dead())
            FUZZ_REQUIRE(line_->carrier() == m_.text_carrier, "the carrier is not the TNC's last word");
        if (line_->dead())
            FUZZ_REQUIRE(line_->tx_empty() && !line_->dead_reason().empty(), "a dead line still sending");
    }

    CarrierSource carrier_;
    Model m_;
    FakeSystem* system_ = nullptr;
    std::unique_ptr<Line> line_;
    long long now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    Rig rig((choice & 1) != 0, (choice & 2) != 0 ? CarrierSource::text : CarrierSource::line);
    while (!input.empty())
        rig.step(input);
    rig.finish();
    return 0;
}
