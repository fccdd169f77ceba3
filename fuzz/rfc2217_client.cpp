// The client side of an RFC 2217 line, fed by a hostile server over a socket pair:
// any bytes, cut anywhere, while the program writes data, sets the line and purges.
// What must hold: the data the line gives the program is exactly the data of the
// server's stream; what the client sends is well-formed Telnet whose data is exactly
// what the program wrote, 0xFF doubled; it opens with WILL COM-PORT-OPTION, WILL
// BINARY and DO BINARY, answers no request more than once (no negotiation loop), and
// sends COM-PORT subnegotiations only while the server has taken the option; the
// carrier is the server's last NOTIFY-MODEMSTATE, high once the option is refused;
// FLOWCONTROL-SUSPEND and -RESUME hold and release the transmitter; a server that
// closes leaves the line gone, with a reason.
//
// Input: a run of steps, each a byte saying what happens next and its bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/lines/lines.h"
#include "platform/posix/socket.h"
#include "platform/telnet.h"

namespace {

using namespace telnet;

// What the client must do, followed from the server's stream as the client reads it.
struct Model {
    enum class ComPort : uint8_t { asked, taken, refused };
    ComPort com_port = ComPort::asked;
    int carrier = -1;  // -1 not yet said, else the CD bit of the last notification
    bool suspended = false;
    std::size_t requests = 0;  // negotiations the server sent
    std::string data;          // the data of the server's stream

    // Follows one decoded event; true when the option counts as taken right after it.
    void take(const Event& e)
    {
        switch (e.kind) {
        case EventKind::data: data += e.bytes; break;
        case EventKind::negotiation:
            ++requests;
            if (e.option == OPT_COM_PORT && e.command == DO)
                com_port = ComPort::taken;
            if (e.option == OPT_COM_PORT && e.command == DONT)
                com_port = ComPort::refused;
            break;
        case EventKind::subnegotiation:
            if (e.option != OPT_COM_PORT || e.bytes.size() < 2)
                break;
            if (static_cast<uint8_t>(e.bytes[0]) == CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET)
                carrier = (static_cast<uint8_t>(e.bytes[1]) & MODEM_CD) != 0 ? 1 : 0;
            break;
        case EventKind::command:
        case EventKind::error: break;
        }
        if (e.kind == EventKind::subnegotiation && e.option == OPT_COM_PORT && !e.bytes.empty()) {
            const auto code = static_cast<uint8_t>(e.bytes[0]);
            if (code == CPO_FLOWCONTROL_SUSPEND + CPO_SERVER_OFFSET)
                suspended = true;
            if (code == CPO_FLOWCONTROL_RESUME + CPO_SERVER_OFFSET)
                suspended = false;
        }
    }
};

class Rig {
public:
    Rig()
    {
        Fd client;
        FUZZ_REQUIRE(make_socket_pair(client, server_), "no socket pair");
        fcntl(server_.get(), F_SETFL, O_NONBLOCK);
        line_ = rfc2217_line_on_socket(client.release());
        collect();
        const std::string opening = {'\xFF', '\xFB', '\x2C', '\xFF', '\xFB', '\x00', '\xFF', '\xFD', '\x00'};
        FUZZ_REQUIRE(sent_ == opening, "the client opens with \"" + printable(sent_) + "\"");
        sent_.clear();
        replies_ = 0;  // its own three requests are no answers
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The server sends `bytes`; the client reads them `max` at a time.
    void server_sends(std::string_view bytes, std::size_t max)
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(server_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            FUZZ_REQUIRE(n > 0, "the socket pair is full");
            off += static_cast<std::size_t>(n);
        }
        std::vector<Event> events;
        reference_.feed(bytes, events);
        bool taken_at_some_time = model_.com_port == Model::ComPort::taken;
        for (const Event& e : events) {
            model_.take(e);
            taken_at_some_time = taken_at_some_time || model_.com_port == Model::ComPort::taken;
        }
        std::string data;
        for (int guard = 0; guard < 100000; ++guard) {
            const Io r = line_->read(data, max);
            if (r != Io::ok)
                break;
        }
        received_ += data;
        collect(taken_at_some_time);
    }

    void program_writes(std::string_view bytes)
    {
        std::size_t taken = 0;
        const Io r = line_->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), taken);
        FUZZ_REQUIRE(r != Io::gone, "the line is gone while the server is there");
        FUZZ_REQUIRE(taken <= bytes.size(), "took more than it was given");
        written_ += bytes.substr(0, taken);
        collect();
    }

    void program_sets(uint8_t what, uint8_t value)
    {
        switch (what % 5) {
        case 0: line_->set_line(value); break;
        case 1: line_->purge_input(); break;
        case 2: line_->purge_output(); break;
        case 3: line_->hardware_flow((value & 1) != 0); break;
        case 4: line_->write_pending(); break;
        }
        collect();
    }

    void check_state()
    {
        const Carrier c = line_->carrier();
        if (model_.com_port == Model::ComPort::refused)
            FUZZ_REQUIRE(c == Carrier::high, "a server that refused the option gives no carrier");
        else if (model_.carrier < 0)
            FUZZ_REQUIRE(c == Carrier::unknown, "a carrier nobody reported");
        else
            FUZZ_REQUIRE(c == (model_.carrier != 0 ? Carrier::high : Carrier::low),
                         "the carrier is not the last one reported");
        FUZZ_REQUIRE(line_->transmit_suspended() == model_.suspended, "FLOWCONTROL-SUSPEND not followed");
    }

    void finish(bool server_closes)
    {
        if (server_closes) {
            server_.reset();
            std::string data;
            Io r = Io::ok;
            for (int guard = 0; guard < 100000 && r == Io::ok; ++guard)
                r = line_->read(data, 4096);
            received_ += data;
            FUZZ_REQUIRE(r == Io::gone && !line_->gone_reason.empty(), "a closed server leaves the line up");
        }
        FUZZ_REQUIRE(received_ == model_.data, "the program got \"" + printable(received_) + "\", the server sent \"" +
                                                   printable(model_.data) + "\"");
        FUZZ_REQUIRE(sent_data_ == written_, "the server got \"" + printable(sent_data_) + "\", the program wrote \"" +
                                                 printable(written_) + "\"");
        FUZZ_REQUIRE(replies_ <= model_.requests,
                     std::to_string(replies_) + " answers to " + std::to_string(model_.requests) + " requests");
    }

private:
    // What the client has sent since the last look, checked as it comes. A COM-PORT
    // subnegotiation is allowed only when the server has taken the option, now or
    // (for what answers a read) at some moment of what was read.
    void collect(bool com_port_allowed = false)
    {
        if (!server_)
            return;
        char buffer[4096];
        std::string bytes;
        for (;;) {
            const ssize_t n = ::recv(server_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        sent_ += bytes;
        std::vector<Event> events;
        client_.feed(bytes, events);
        com_port_allowed = com_port_allowed || model_.com_port == Model::ComPort::taken;
        for (const Event& e : events) {
            FUZZ_REQUIRE(e.kind != EventKind::error, "the client sent malformed Telnet: " + printable(bytes));
            FUZZ_REQUIRE(e.kind != EventKind::command, "the client sent a command: " + printable(bytes));
            if (e.kind == EventKind::data)
                sent_data_ += e.bytes;
            if (e.kind == EventKind::negotiation)
                ++replies_;
            if (e.kind == EventKind::subnegotiation) {
                FUZZ_REQUIRE(e.option == OPT_COM_PORT && !e.bytes.empty() &&
                                 static_cast<uint8_t>(e.bytes[0]) < CPO_SERVER_OFFSET,
                             "a subnegotiation that is no client's RFC 2217: " + printable(e.bytes));
                FUZZ_REQUIRE(com_port_allowed, "COM-PORT-OPTION used before the server took it");
            }
        }
    }

    Fd server_;
    std::unique_ptr<LineBackend> line_;
    Decoder reference_;  // the server's stream, as the client should read it
    Decoder client_;     // what the client sent
    Model model_;
    std::string received_;
    std::string written_;
    std::string sent_;
    std::string sent_data_;
    std::size_t replies_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Rig rig;
    bool server_closes = false;
    while (!input.empty()) {
        const uint8_t step = input.byte();
        switch (step % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::size_t max = 1 + step / 8 % 16 * (step / 128 != 0 ? 64 : 1);
            rig.server_sends(input.take(input.below_or(63)), max);
            break;
        }
        case 4: rig.program_writes(input.take(input.below_or(63))); break;
        case 5:
        case 6: rig.program_sets(step / 8, input.byte()); break;
        case 7: server_closes = true; break;
        }
        rig.check_state();
        if (server_closes)
            break;
    }
    rig.finish(server_closes);
    return 0;
}
