// Runs the tncsim binary for a test (tncsim_process.h) and talks to it as an RFC 2217
// client would, over a real socket, with the project's Telnet codec. Control commands
// go to its standard input; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/telnet.h"
#include "scratch_dir.h"
#include "tncsim_process.h"
#include "waits.h"

namespace tncsim_test {

inline constexpr int WAIT_MS = 5000;  // longest any single wait may take

using ::clock_ms;
using ::read_file;
using Sim = TncsimProcess;

// A fresh directory for the files of one test, removed with it.
struct TempDir : ScratchDir {
    TempDir() : ScratchDir("tncsim-test") {}
};

// A minimal RFC 2217 client: data and Telnet events kept apart, each in order.
class Client {
public:
    Client() = default;
    explicit Client(int port) { connect(port); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect(int port)
    {
        fd_ = connect_loopback(static_cast<uint16_t>(port));
        if (!fd_)
            return false;
        set_no_delay(fd_.get());
        return true;
    }

    void close() { fd_.reset(); }

    void send_raw(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void send(std::string_view data) { send_raw(telnet::encode_data(data)); }
    void send_com_port(uint8_t code, std::string_view value)
    {
        std::string out;
        telnet::append_com_port(out, code, value);
        send_raw(out);
    }
    void send_com_port(uint8_t code, uint8_t value)
    {
        send_com_port(code, std::string_view(reinterpret_cast<const char*>(&value), 1));
    }
    void negotiate(uint8_t command, uint8_t option)
    {
        std::string out;
        telnet::append_negotiation(out, command, option);
        send_raw(out);
    }

    // What a serial client does first: the option, then the modem-state mask.
    void start_rfc2217(uint32_t baud = 0)
    {
        negotiate(telnet::WILL, telnet::OPT_COM_PORT);
        if (baud != 0)
            send_com_port(telnet::CPO_SET_BAUDRATE, telnet::be32(baud));
        send_com_port(telnet::CPO_SET_MODEMSTATE_MASK, uint8_t{0x88});
    }

    // Reads what arrives within `ms`; false once the server has closed.
    bool read_for(int ms)
    {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return !closed_;
        char buf[4096];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        raw_.append(buf, static_cast<std::size_t>(n));
        std::vector<telnet::Event> events;
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
        for (telnet::Event& e : events) {
            if (e.kind == telnet::EventKind::data) {
                data_ += e.bytes;
            } else {
                events_.push_back(Received{std::move(e), data_.size()});
            }
        }
        return true;
    }

    // Reads everything that arrives within `ms`.
    void drain_for(int ms)
    {
        const int64_t end = clock_ms() + ms;
        for (;;) {
            const int64_t left = end - clock_ms();
            if (left <= 0 || closed_)
                return;
            read_for(static_cast<int>(left));
        }
    }

    // Waits until `text` has arrived after what earlier waits consumed; the data up
    // to and including it is then consumed. False after WAIT_MS or a close.
    bool wait_for(std::string_view text, int ms = WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        for (;;) {
            const std::size_t at = data_.find(text, cursor_);
            if (at != std::string::npos) {
                consumed_ = data_.substr(cursor_, at + text.size() - cursor_);
                cursor_ = at + text.size();
                return true;
            }
            const int64_t left = end - clock_ms();
            if (left <= 0 || closed_)
                return false;
            read_for(static_cast<int>(left));
        }
    }

    // Reads until the server closes the connection, within `ms`.
    bool wait_closed(int ms = WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        while (!closed_) {
            const int64_t left = end - clock_ms();
            if (left <= 0)
                return false;
            read_for(static_cast<int>(left));
        }
        return true;
    }

    // Waits for the n-th (from 0) COM-PORT subnegotiation with this reply code.
    bool wait_com_port(uint8_t code, std::size_t nth, std::string& value, int ms = WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        for (;;) {
            std::size_t seen = 0;
            for (const Received& r : events_) {
                const telnet::Event& e = r.event;
                if (e.kind != telnet::EventKind::subnegotiation || e.option != telnet::OPT_COM_PORT)
                    continue;
                const std::string_view payload = e.bytes;
                if (!payload.empty() && static_cast<uint8_t>(payload[0]) == code && seen++ == nth) {
                    value = std::string(payload.substr(1));
                    return true;
                }
            }
            const int64_t left = end - clock_ms();
            if (left <= 0 || closed_)
                return false;
            read_for(static_cast<int>(left));
        }
    }

    struct ModemState {
        uint8_t state;
        std::size_t at;  // how much data had arrived before it
    };
    // The modem states notified so far, in order.
    std::vector<ModemState> modem_states() const
    {
        std::vector<ModemState> out;
        for (const Received& r : events_) {
            const telnet::Event& e = r.event;
            if (e.kind == telnet::EventKind::subnegotiation && e.option == telnet::OPT_COM_PORT &&
                e.bytes.size() == 2 &&
                static_cast<uint8_t>(e.bytes[0]) == telnet::CPO_NOTIFY_MODEMSTATE + telnet::CPO_SERVER_OFFSET)
                out.push_back(ModemState{static_cast<uint8_t>(e.bytes[1]), r.at});
        }
        return out;
    }

    // Waits until `count` modem states have been notified.
    bool wait_modem_states(std::size_t count, int ms = WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        while (modem_states().size() < count) {
            const int64_t left = end - clock_ms();
            if (left <= 0 || closed_)
                return false;
            read_for(static_cast<int>(left));
        }
        return true;
    }

    // Negotiations received, as "WILL 0" etc.
    std::vector<std::string> negotiations() const
    {
        std::vector<std::string> out;
        for (const Received& r : events_)
            if (r.event.kind == telnet::EventKind::negotiation)
                out.push_back(telnet::command_name(r.event.command) + " " + std::to_string(r.event.option));
        return out;
    }

    const std::string& data() const { return data_; }
    const std::string& raw() const { return raw_; }
    const std::string& consumed() const { return consumed_; }  // what the last wait_for took
    std::string rest() const { return data_.substr(cursor_); }
    bool closed() const { return closed_; }

    std::size_t cursor() const { return cursor_; }

    // Waits until `count` negotiations have arrived.
    bool wait_negotiations(std::size_t count, int ms = WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        while (negotiations().size() < count) {
            const int64_t left = end - clock_ms();
            if (left <= 0 || closed_)
                return false;
            read_for(static_cast<int>(left));
        }
        return true;
    }

private:
    struct Received {
        telnet::Event event;
        std::size_t at;  // how much data had arrived before it
    };

    Fd fd_;
    bool closed_ = false;
    telnet::Decoder decoder_;
    std::string raw_;
    std::string data_;
    std::size_t cursor_ = 0;
    std::string consumed_;
    std::vector<Received> events_;
};

// Every byte value but Ctrl-C, the TNC's command character, in order.
inline std::string every_byte_but_ctrl_c()
{
    std::string out;
    for (int b = 0; b < 256; ++b)
        if (b != 0x03)
            out.push_back(static_cast<char>(b));
    return out;
}

// Runs tncsim (or the program at `binary`) with these arguments (words for the shell)
// to its end, with no standard input; its standard output and error together, and its
// exit status.
inline int run_to_end(const std::string& args, std::string& output, const std::string& binary = TNCSIM_BINARY)
{
    const std::string cmd = "'" + binary + "' " + args + " 2>&1 </dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[512];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Options that make a run quick and repeatable.
inline std::vector<std::string> fast_options(std::vector<std::string> more = {})
{
    std::vector<std::string> args{"--deterministic", "--link-ms", "20", "--retry-ms", "150", "--no-pace"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace tncsim_test
