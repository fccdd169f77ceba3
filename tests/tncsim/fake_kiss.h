// A KISS TNC for tests, with no radio behind it: a TCP server on a free loopback port
// (a software modem's KISS port) that takes one client at a time, reads its KISS
// frames with the emulator's own codec and decodes the AX.25 frames in them, and
// sends whatever a test gives it: frames in the link tests' notation, or raw bytes.
// It answers nothing by itself: the test plays the station. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/link_notation.h"
#include "kiss/kiss.h"
#include "platform/posix/socket.h"
#include "waits.h"

class FakeKiss {
public:
    FakeKiss() { listener_ = listen_loopback(port_); }
    ~FakeKiss() { drop(); }
    FakeKiss(const FakeKiss&) = delete;
    FakeKiss& operator=(const FakeKiss&) = delete;

    std::string line() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

    // The modem's port closes: the client's connection is closed.
    void drop()
    {
        client_.reset();
        decoder_.reset();
    }

    // Sent once the client is there (it is waited for, within a few seconds).
    void send_raw(std::string_view bytes)
    {
        const long long end = clock_ms() + 5000;
        while (!client_ && clock_ms() < end)
            pump(50);
        while (client_ && !bytes.empty()) {
            const ssize_t n = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void send(const ax25::Frame& f, uint8_t port = 0) { send_raw(kiss::encode_data(port, ax25::encode(f))); }
    // A frame in the notation from `from` to `to`.
    void send(const std::string& text, const std::string& from, const std::string& to,
              ax25::Modulo modulo = ax25::Modulo::mod8)
    {
        send(ax25_notation::frame_from(text, station(from), station(to), modulo));
    }

    static ax25::Address station(const std::string& text)
    {
        ax25::Address a;
        ax25::parse_address(text, a);
        return a;
    }

    // Waits for the next KISS frame that `match` takes, from those not yet taken (the
    // frames before it are left). False after `ms`.
    bool wait_kiss(const std::function<bool(const kiss::Frame&)>& match, kiss::Frame& out, int ms = 5000)
    {
        const long long end = clock_ms() + ms;
        for (;;) {
            for (std::size_t i = 0; i < frames_.size(); ++i) {
                if (match(frames_[i])) {
                    out = frames_[i];
                    frames_.erase(frames_.begin() + static_cast<long>(i));
                    return true;
                }
            }
            const long long left = end - clock_ms();
            if (left <= 0)
                return false;
            pump(static_cast<int>(std::min<long long>(left, 50)));
        }
    }

    // The next AX.25 frame sent (KISS data on `port`), decoded with `modulo`; its brief
    // form in the notation in `brief`.
    bool wait_frame(ax25::Frame& f, int ms = 5000, ax25::Modulo modulo = ax25::Modulo::mod8, uint8_t port = 0)
    {
        kiss::Frame k;
        const auto data = [port](const kiss::Frame& x) { return x.command == kiss::Command::data && x.port == port; };
        if (!wait_kiss(data, k, ms))
            return false;
        return ax25::decode(k.payload, modulo, f) == ax25::DecodeError::none;
    }
    // The brief forms of the frames sent within `ms`, or until `count` have come.
    std::string frames(std::size_t count, int ms = 5000, ax25::Modulo modulo = ax25::Modulo::mod8)
    {
        std::vector<ax25::Frame> got;
        const long long end = clock_ms() + ms;
        ax25::Frame f;
        while (got.size() < count && clock_ms() < end && wait_frame(f, static_cast<int>(end - clock_ms()), modulo))
            got.push_back(f);
        return ax25_notation::briefs(got);
    }
    // What comes within `ms`, all of it.
    std::string frames_for(int ms, ax25::Modulo modulo = ax25::Modulo::mod8) { return frames(1000, ms, modulo); }

    bool connected() const { return static_cast<bool>(client_); }
    int connections() const { return connections_; }
    // Every byte a client has sent, whole frames or not.
    std::size_t bytes_received() const { return bytes_received_; }
    void settle(int ms)
    {
        const long long end = clock_ms() + ms;
        while (clock_ms() < end)
            pump(static_cast<int>(std::max<long long>(1, std::min<long long>(end - clock_ms(), 50))));
    }
    // Waits for the client (again).
    bool wait_connected(int ms = 5000)
    {
        const long long end = clock_ms() + ms;
        while (!client_ && clock_ms() < end)
            pump(50);
        return static_cast<bool>(client_);
    }

private:
    void pump(int ms)
    {
        if (!client_ && listener_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, ms) > 0) {
                client_ = accept_from(listener_.get());
                if (client_)
                    ++connections_;
            }
            return;
        }
        if (!client_) {
            ::usleep(static_cast<useconds_t>(ms) * 1000);
            return;
        }
        pollfd p{client_.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return;
        char buf[8192];
        const ssize_t n = ::recv(client_.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            drop();
            return;
        }
        bytes_received_ += static_cast<std::size_t>(n);
        std::vector<kiss::Dropped> dropped;
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), frames_, dropped);
    }

    uint16_t port_ = 0;
    Fd listener_;
    Fd client_;
    int connections_ = 0;
    std::size_t bytes_received_ = 0;
    kiss::Decoder decoder_;
    std::vector<kiss::Frame> frames_;
};
