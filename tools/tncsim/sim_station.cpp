// The simulated stations, the radio of a TNC with no modem: N0BBS, the mailbox,
// answers after its delays; any other call is not there, and the connect gives up
// after --retry-ms. Converse input leaves the buffer at the air rate, and the
// control input plays the station at the other end (incoming, remote, disconnect).
#include <algorithm>

#include "tnc.h"

int64_t Tnc::link_delay()
{
    if (settings_.deterministic || settings_.link_ms <= 0)
        return settings_.link_ms;
    std::uniform_int_distribution<int64_t> extra(0, settings_.link_ms);
    return settings_.link_ms + extra(rng_);
}

void Tnc::schedule(int64_t due, TimerKind kind, std::string text)
{
    timers_.push_back(Timer{due, timer_seq_++, link_id_, kind, std::move(text)});
}

bool Tnc::incoming(std::string_view call, int64_t)
{
    std::string parsed;
    if (link_ != LinkState::disconnected || !parse_callsign(call, parsed))
        return false;
    ++link_id_;
    link_up(parsed, false);
    return true;
}

bool Tnc::remote_text(std::string_view text)
{
    if (link_ != LinkState::connected && link_ != LinkState::disconnecting)
        return false;
    emit(std::string(text) + "\r");
    return true;
}

bool Tnc::remote_disconnect(int64_t)
{
    if (link_ == LinkState::disconnected)
        return false;
    link_down("*** DISCONNECTED\r");
    return true;
}

// A byte the station has received: true when it completes a line, now in `line`.
// Lines end in CR, LF or CR LF; a line that grows too long is cut there.
bool Tnc::station_byte(uint8_t byte, std::string& line)
{
    const bool cr_lf = byte == '\n' && station_cr_;
    station_cr_ = byte == '\r';
    if (cr_lf)
        return false;
    if (byte != '\r' && byte != '\n') {
        station_line_.push_back(static_cast<char>(byte));
        if (station_line_.size() < MAX_STATION_LINE)
            return false;
    }
    line = std::move(station_line_);
    station_line_.clear();
    return true;
}

// A byte that has gone over the air: the station puts it into its next line.
void Tnc::to_station(uint8_t byte, int64_t now)
{
    std::string line;
    if (link_ != LinkState::connected || !mailbox_link_ || !station_byte(byte, line))
        return;
    MailboxAnswer answer = mailbox_.answer(line);
    station_says(now, std::move(answer.text), answer.bye);
}

// The station answers after its delay, but never ahead of what it answered before:
// lines typed ahead are answered in their order, whatever delay each one draws.
void Tnc::station_says(int64_t now, std::string text, bool bye)
{
    station_due_ = std::max(now + link_delay(), station_due_);
    schedule(station_due_, TimerKind::station_text, std::move(text));
    if (bye)
        schedule(station_due_, TimerKind::station_bye);
}

void Tnc::fire(const Timer& timer, int64_t now)
{
    if (timer.link_id != link_id_)
        return;
    switch (timer.kind) {
    case TimerKind::connect_done:
        link_up(remote_, true);
        station_says(now, mailbox_.greeting(mycall_));
        break;
    case TimerKind::connect_failed: link_down("*** retry count exceeded\r*** DISCONNECTED\r"); break;
    case TimerKind::station_text: emit(timer.text); break;
    case TimerKind::station_bye:
    case TimerKind::disconnect_done: link_down("*** DISCONNECTED\r"); break;
    }
}

void Tnc::sim_connect(const std::string& call, int64_t now)
{
    ++link_id_;
    link_ = LinkState::connecting;
    remote_ = call;
    mailbox_link_ = same_station(call, MAILBOX_CALL);
    if (mailbox_link_)
        schedule(now + link_delay(), TimerKind::connect_done);
    else
        schedule(now + settings_.retry_ms, TimerKind::connect_failed);
}

void Tnc::sim_disconnect(int64_t now)
{
    schedule(now + link_delay(), TimerKind::disconnect_done);
}

// The buffer drains at the air rate to the station, and the stations' timers fire.
void Tnc::sim_advance(int64_t now)
{
    if (!air_queue_.empty()) {
        const std::size_t n = std::min(air_.allowed(now), air_queue_.size());
        if (n > 0) {
            air_.take(n);
            const std::string sent = air_queue_.substr(0, n);
            air_queue_.erase(0, n);
            check_flow();
            for (char c : sent)
                to_station(static_cast<uint8_t>(c), now);
        }
        if (air_queue_.empty())
            air_.rest();
    }
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (next == timers_.end() || next->due > now)
            break;
        const Timer timer = std::move(*next);
        timers_.erase(next);
        fire(timer, now);
    }
}
