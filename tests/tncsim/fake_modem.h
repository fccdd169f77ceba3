// A software modem's AGW port for tests, with no radio behind it: a TCP server on a
// free loopback port that takes one client at a time, reads its frames with the
// emulator's own codec and sends the frames a test gives it. It answers nothing by
// itself except, when asked to, the count of outstanding frames ('Y'). Every wait is
// bounded; no thread: the kernel holds a connection until a wait accepts it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agw_frame.h"
#include "platform/posix/socket.h"
#include "waits.h"

class FakeModem {
public:
    FakeModem() { listener_ = listen_loopback(port_); }
    ~FakeModem() { drop(); }
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Stops listening: connections are refused from now on.
    void close_listener() { listener_.reset(); }

    // The modem goes away: the client's connection is closed.
    void drop()
    {
        client_.reset();
        decoder_.reset();
    }

    // With `count`, every 'Y' is answered at once with this many outstanding frames.
    void answer_outstanding(bool on, uint32_t count = 0)
    {
        answer_y_ = on;
        outstanding_ = count;
    }

    void send(char kind, std::string_view from, std::string_view to, std::string_view data = {}, uint8_t pid = 0)
    {
        send_raw(agw_encode(agw_frame(kind, from, to, data, pid)));
    }
    // Sent once the client is there (it is waited for, within a few seconds).
    void send_raw(std::string_view bytes)
    {
        const long long end = clock_ms() + 5000;
        while (!client_ && listener_ && clock_ms() < end)
            pump(50);
        while (client_ && !bytes.empty()) {
            const ssize_t n = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Waits for the next frame of this kind, from the frames not yet taken; the
    // frames of other kinds before it are left. False after `ms`.
    bool wait_frame(char kind, AgwFrame& out, int ms = 5000)
    {
        const long long end = clock_ms() + ms;
        for (;;) {
            for (std::size_t i = 0; i < frames_.size(); ++i) {
                if (frames_[i].kind == kind) {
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
    bool wait_frame(char kind, int ms = 5000)
    {
        AgwFrame ignored;
        return wait_frame(kind, ignored, ms);
    }

    // The data of the 'D' frames that arrive within `ms` or until `bytes` have come,
    // joined; each frame's size goes into `sizes`.
    std::string data_frames(std::size_t bytes, int ms, std::vector<std::size_t>* sizes = nullptr)
    {
        std::string out;
        AgwFrame f;
        const long long end = clock_ms() + ms;
        while (out.size() < bytes) {
            const long long left = end - clock_ms();
            if (left <= 0 || !wait_frame('D', f, static_cast<int>(left)))
                break;
            out += f.data;
            if (sizes != nullptr)
                sizes->push_back(f.data.size());
        }
        return out;
    }

    // Reads for `ms`: frames are kept for later waits.
    void settle(int ms)
    {
        const long long end = clock_ms() + ms;
        while (clock_ms() < end)
            pump(static_cast<int>(std::max<long long>(1, std::min<long long>(end - clock_ms(), 50))));
    }

    // Whether the client has closed its connection, within `ms`.
    bool wait_closed(int ms = 5000)
    {
        const long long end = clock_ms() + ms;
        while (!closed_) {
            const long long left = end - clock_ms();
            if (left <= 0)
                return false;
            pump(static_cast<int>(std::min<long long>(left, 50)));
        }
        return true;
    }

    bool connected() const { return static_cast<bool>(client_); }
    int connections() const { return connections_; }
    const std::vector<AgwFrame>& pending() const { return frames_; }

private:
    void pump(int ms)
    {
        if (!client_ && listener_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, ms) > 0) {
                client_ = accept_from(listener_.get());
                if (client_) {
                    ++connections_;
                    closed_ = false;
                }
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
            closed_ = true;
            drop();
            return;
        }
        std::vector<AgwFrame> got;
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), got);
        for (AgwFrame& f : got) {
            if (f.kind == 'Y' && answer_y_) {
                std::string count(4, '\0');
                for (int i = 0; i < 4; ++i)
                    count[static_cast<std::size_t>(i)] = static_cast<char>((outstanding_ >> (8 * i)) & 0xFF);
                send('Y', f.call_from, f.call_to, count);
                continue;
            }
            frames_.push_back(std::move(f));
        }
    }

    uint16_t port_ = 0;
    Fd listener_;
    Fd client_;
    int connections_ = 0;
    bool closed_ = false;
    bool answer_y_ = true;
    uint32_t outstanding_ = 0;
    AgwDecoder decoder_;
    std::vector<AgwFrame> frames_;
};
