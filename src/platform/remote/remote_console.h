// The local console served on a socket (console_socket.h): the screen's model goes
// to the one sysop attached, as frames of the rows that changed, and their keys come
// back as the console's keys. Everything is non-blocking and bounded, so that the
// session runs the same whether or not anyone is attached, and however slowly the
// sysop's side reads: a frame waits only while the one before it is on its way, and
// the frames of the meantime are merged into the next; a sysop whose side stops
// reading for long is dropped. Every other connection is told who the session is (for
// a list of sessions) and, if it asks for the screen while it is someone else's, that
// the screen is taken.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/remote/remote_protocol.h"
#include "platform/remote/remote_socket.h"
#include "seam/driver.h"
#include "seam/screen.h"

class RemoteConsole {
public:
    // A sysop whose side takes nothing for this long is dropped.
    static constexpr int STALL_MS = 10000;
    // A connection that neither attaches nor goes away is closed after this long.
    static constexpr int LOBBY_MS = 10000;
    static constexpr std::size_t LOBBY_MAX = 8;
    // Keys kept for the session; beyond them the sysop's keys wait in the socket.
    static constexpr std::size_t KEYS_MAX = 256;
    // The session's connections are looked at least this often while it keeps busy.
    static constexpr int CHECK_MS = 20;
    // Frames go at most this often; what changes in between goes with the next.
    static constexpr int FRAME_MS = 20;
    // How long the news of the end may take to reach the sysop.
    static constexpr int END_MS = 500;

    RemoteConsole(const Screen& screen, const SessionLabel& label);
    ~RemoteConsole();
    RemoteConsole(const RemoteConsole&) = delete;
    RemoteConsole& operator=(const RemoteConsole&) = delete;

    // Serves at `path` (RemoteSocket::listen).
    bool open(const std::string& path, std::string& why, bool directory_of_runs = false);
    bool active() const { return socket_.fd() >= 0; }
    const std::string& path() const { return socket_.path(); }
    bool attached() const { return viewer_ != nullptr; }

    // The descriptors to wait on, appended to `fds`; `timeout_us` (negative: none) is
    // lowered to the next time something is due.
    void add_to_poll(std::vector<pollfd>& fds, long long now_us, long long& timeout_us) const;
    // A wait saw one of them ready: the next service() looks at once.
    void wake() { woken_ = true; }
    // Accepts, reads, writes what is due; cheap when nothing is.
    void service(long long now_us);
    // The model changed: the sysop gets a frame of it, now or merged into the next.
    void show(long long now_us);
    // The next key of the sysop's, -1 when none: asked on every pass of the relay.
    int take_key()
    {
        if (keys_.empty())
            return -1;
        int key = keys_.front();
        keys_.pop_front();
        return key;
    }

    // The sysop is told the session has ended, the socket goes.
    void close();

private:
    struct Peer {
        Fd fd;
        RemoteReader reader;
        std::string out;           // what is still to go to it
        long long since_us = 0;    // when it connected
        long long waiting_us = 0;  // since when `out` has not moved (0: empty or moving)
    };

    void accept_new(long long now_us);
    void serve_viewer(long long now_us);
    void serve_lobby(long long now_us);
    bool read_from(Peer& peer);                   // false: gone, or said what it must not
    bool write_to(Peer& peer, long long now_us);  // false: gone
    void frame_if_due(long long now_us);
    RemoteHello hello() const;
    void drop(std::unique_ptr<Peer>& peer);

    const Screen& screen_;
    const SessionLabel& label_;
    RemoteSocket socket_;
    int64_t since_ = 0;
    std::vector<std::unique_ptr<Peer>> lobby_;
    std::unique_ptr<Peer> viewer_;
    ScreenCells known_{};  // what the sysop has (or will have once `out` is gone)
    bool dirty_ = false;   // the model changed since the last frame
    long long last_frame_us_ = 0;
    std::deque<int> keys_;
    bool woken_ = false;
    long long last_check_us_ = 0;
};
