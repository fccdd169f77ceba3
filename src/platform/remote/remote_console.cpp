/*
 * Serves the sysop's side of the console without blocking the session. New connections wait in the
 * lobby, where each is greeted with a hello; the one that asks for the screen while it is free
 * becomes the viewer, whose keys are queued for take_key(). show() marks the screen changed, and
 * service(), called from the driver's loop, moves bytes and drops peers that fail, break the
 * protocol or overstay. add_to_poll() gives the outer wait the same deadlines that service() acts
 * on, so the two must change together. known_ must match what has been queued for the viewer,
 * because later frames carry just the differences.
 */
#include "platform/remote/remote_console.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/posix/clock.h"
#include "platform/posix/socket.h"

namespace {

// What the kernel holds for a sysop's side: a few whole screens. A side that reads
// slowly then gets fresh frames rather than a backlog of old ones.
constexpr int SEND_BUFFER = 32 * 1024;

constexpr std::size_t READ_CHUNK = 1024;

// Whoever may attach is the sysop: the socket's mode keeps other users out, and so
// does this, wherever the socket was put.
bool same_user(int fd)
{
    uid_t uid = 0;
    return peer_user(fd, uid) && trusted_user(uid);
}

}  // namespace

// Both are kept as references and must outlive the console: the destructor's close() may still
// read the screen for a last frame.
RemoteConsole::RemoteConsole(const Screen& screen, const SessionLabel& label) : screen_(screen), label_(label) {}

RemoteConsole::~RemoteConsole()
{
    close();
}

bool RemoteConsole::open(const std::string& path, std::string& why, bool directory_of_runs)
{
    if (!socket_.listen(path, why, directory_of_runs))
        return false;
    since_ = static_cast<int64_t>(::time(nullptr));
    return true;
}

RemoteHello RemoteConsole::hello() const
{
    // A snapshot for one greeting. `taken` can be out of date by the time the peer asks to attach,
    // so serve_lobby() looks at viewer_ again.
    RemoteHello h;
    h.pid = static_cast<uint32_t>(getpid());
    h.since = since_;
    h.local = label_.local;
    h.taken = viewer_ != nullptr;
    h.caller = label_.caller;
    h.callsign = label_.callsign;
    return h;
}

void RemoteConsole::add_to_poll(std::vector<pollfd>& fds, long long now_us, long long& timeout_us) const
{
    if (!active())
        return;
    // Lowers the timeout to the nearest deadline; one already past counts as 0, so the poll
    // returns at once. With now at 7000 and a deadline at 5000, `in` is 0, not -2000.
    auto due_at = [&](long long at) {
        long long in = std::max(0LL, at - now_us);
        if (timeout_us < 0 || in < timeout_us)
            timeout_us = in;
    };
    fds.push_back({socket_.fd(), POLLIN, 0});
    for (const auto& peer : lobby_) {
        // POLLOUT is asked for just while output is pending: a socket with room is always writable
        // and would end every wait at once.
        fds.push_back({peer->fd.get(), static_cast<short>(POLLIN | (peer->out.empty() ? 0 : POLLOUT)), 0});
        due_at(peer->since_us + LOBBY_MS * 1000LL);
    }
    if (viewer_ != nullptr) {
        // Keys are read only while there is room for them; the rest wait in the socket.
        short events =
            static_cast<short>((keys_.size() < KEYS_MAX ? POLLIN : 0) | (viewer_->out.empty() ? 0 : POLLOUT));
        // With nothing to ask for, the descriptor is left out altogether, since poll() reports a
        // hang-up even for an empty event mask and would keep waking the loop.
        if (events != 0)
            fds.push_back({viewer_->fd.get(), events, 0});
        if (viewer_->waiting_us != 0)
            due_at(viewer_->waiting_us + STALL_MS * 1000LL);
        if (dirty_ && viewer_->out.empty())
            due_at(last_frame_us_ + FRAME_MS * 1000LL);
    }
}

void RemoteConsole::accept_new(long long now_us)
{
    for (;;) {
        Fd fd = accept_from(socket_.fd(), SOCK_NONBLOCK);
        if (!fd)
            return;
        // A refused connection is still accepted first; left in the queue, it would keep the
        // listening socket readable.
        if (!same_user(fd.get()) || lobby_.size() >= LOBBY_MAX)
            continue;
        int size = SEND_BUFFER;
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        auto peer = std::make_unique<Peer>();
        peer->fd = std::move(fd);
        peer->since_us = now_us;
        peer->out = hello_message(hello());
        if (write_to(*peer, now_us))
            lobby_.push_back(std::move(peer));
    }
}

bool RemoteConsole::read_from(Peer& peer)
{
    char buffer[READ_CHUNK];
    ssize_t n = recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        peer.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // The limit is 3 + 65535 = 65538 bytes, the size of the largest message; a peer with more
        // than that buffered is given up.
        return peer.reader.buffered() <= REMOTE_HEADER_SIZE + REMOTE_MAX_PAYLOAD;
    }
    // A result of 0 means the other side has closed, so it gives false; having nothing to read
    // just now does not.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool RemoteConsole::write_to(Peer& peer, long long now_us)
{
    while (!peer.out.empty()) {
        ssize_t n = send(peer.fd.get(), peer.out.data(), peer.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            peer.out.erase(0, static_cast<std::size_t>(n));
            // Any progress restarts the stall clock: if 4000 of 10000 bytes go, the other 6000
            // count as waiting from now.
            peer.waiting_us = peer.out.empty() ? 0 : now_us;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Set once per stall; renewing it on each failed try would keep STALL_MS from ever
            // being reached.
            if (peer.waiting_us == 0)
                peer.waiting_us = now_us;
            return true;
        }
        return false;
    }
    peer.waiting_us = 0;
    return true;
}

void RemoteConsole::drop(std::unique_ptr<Peer>& peer)
{
    // Leaves a null pointer behind, which serve_lobby() sweeps out of the lobby after its loop.
    peer.reset();
}

void RemoteConsole::frame_if_due(long long now_us)
{
    // A change 5 ms after the last frame waits the other 15 ms. Unsent output also holds a frame
    // back, so at most one is queued and later changes merge into the next.
    if (viewer_ == nullptr || !dirty_ || !viewer_->out.empty() || now_us - last_frame_us_ < FRAME_MS * 1000LL)
        return;
    viewer_->out = frame_message(screen_, &known_);
    dirty_ = false;
    last_frame_us_ = now_us;
    if (!write_to(*viewer_, now_us))
        drop(viewer_);
}

void RemoteConsole::service(long long now_us)
{
    if (!active())
        return;
    // Between full rounds no accept or read is tried, which keeps a busy session's calls cheap; a
    // frame that is due still goes.
    if (!woken_ && now_us - last_check_us_ < CHECK_MS * 1000LL) {
        frame_if_due(now_us);
        return;
    }
    woken_ = false;
    last_check_us_ = now_us;
    // The sysop first: one who has just detached leaves the screen to whoever asks next.
    serve_viewer(now_us);
    accept_new(now_us);
    serve_lobby(now_us);
    frame_if_due(now_us);
}

void RemoteConsole::serve_viewer(long long now_us)
{
    if (viewer_ == nullptr)
        return;
    // A full queue stops the reading but is no hard cap: one read of 1024 bytes can bring some 200
    // key messages of five bytes each.
    bool keep = keys_.size() >= KEYS_MAX || read_from(*viewer_);
    RemoteMessage type{};
    std::string payload;
    int code = 0;
    while (keep && viewer_->reader.next(type, payload)) {
        if (type == RemoteMessage::key && parse_key(payload, code))
            keys_.push_back(code);
        else
            keep = false;
    }
    keep = keep && write_to(*viewer_, now_us);
    // A side that has taken nothing for long holds the screen for nobody.
    if (keep && viewer_->waiting_us != 0 && now_us - viewer_->waiting_us >= STALL_MS * 1000LL)
        keep = false;
    if (!keep)
        drop(viewer_);
}

void RemoteConsole::serve_lobby(long long now_us)
{
    for (auto& peer : lobby_) {
        bool keep = read_from(*peer) && write_to(*peer, now_us) && now_us - peer->since_us < LOBBY_MS * 1000LL;
        RemoteMessage type{};
        std::string payload;
        while (keep && peer->reader.next(type, payload)) {
            if (type != RemoteMessage::attach || !payload.empty()) {
                keep = false;
            } else if (viewer_ != nullptr) {
                // One attempt to send the news, then the peer is dropped whether or not it got
                // through.
                peer->out += remote_message(RemoteMessage::taken);
                write_to(*peer, now_us);
                keep = false;
            } else {
                // The screen is this one's: it starts from a whole frame.
                viewer_ = std::move(peer);
                // The hello may have stalled in the lobby; the viewer's stall time starts afresh.
                viewer_->waiting_us = 0;
                // Appended, not assigned, because part of the hello may still be unsent and
                // cutting it would break the message boundaries.
                viewer_->out += frame_message(screen_, nullptr);
                // A frame built with a null `known` records nothing, so the baseline for later
                // differences is set here.
                known_ = screen_.cells;
                dirty_ = false;
                last_frame_us_ = now_us;
                if (!write_to(*viewer_, now_us))
                    drop(viewer_);
                // `peer` is null after the move, so the loop must not test it again. `keep` is
                // still true, and the entry is swept out below.
                break;
            }
        }
        if (!keep)
            drop(peer);
    }
    // Done after the loop, since erasing inside it would invalidate the iteration.
    lobby_.erase(std::remove(lobby_.begin(), lobby_.end(), nullptr), lobby_.end());
}

void RemoteConsole::show(long long now_us)
{
    // Nothing needs remembering without a viewer: whoever attaches starts from a whole frame.
    if (viewer_ == nullptr)
        return;
    dirty_ = true;
    frame_if_due(now_us);
}

void RemoteConsole::close()
{
    if (!active())
        return;
    for (auto& peer : lobby_) {
        peer->out += remote_message(RemoteMessage::ended);
        // One try each, without waiting, so the lobby cannot delay the end.
        write_to(*peer, monotonic_us());
        drop(peer);
    }
    lobby_.clear();
    if (viewer_ != nullptr) {
        // The last of the screen, and the news; for a moment, not for a sysop who
        // does not read.
        std::string last = viewer_->out.empty() ? frame_message(screen_, &known_) : std::string();
        // If an earlier frame is still leaving, `last` is empty and the news queues behind that
        // frame.
        viewer_->out += last + remote_message(RemoteMessage::ended);
        long long give_up = monotonic_us() + END_MS * 1000LL;
        while (!viewer_->out.empty()) {
            long long now = monotonic_us();
            if (now >= give_up || !write_to(*viewer_, now))
                break;
            if (viewer_->out.empty())
                break;
            pollfd p{viewer_->fd.get(), POLLOUT, 0};
            // Under a millisecond left would divide to 0 and make the loop spin, so it waits at
            // least 1 ms.
            poll(&p, 1, static_cast<int>(std::max(1LL, (give_up - now) / 1000)));
        }
        drop(viewer_);
    }
    keys_.clear();
    socket_.close();
}
