// tncsim's side of a software modem's AGW port (tncsim --agw HOST:PORT): the TNCs'
// links go over the air through it, all on one connection. It registers every TNC's
// callsign with the modem (each call once, however many TNCs hold it), asks for
// connects, carries each frame of converse input as a 'D' frame, and turns the
// modem's answers into the TNCs' own, each to the TNC whose link it is by the two
// callsigns; a station that calls is given to the first TNC that holds the call it
// called and has no link. Frames are handed over no
// faster than the modem gets them acknowledged, so the TNC's buffer and its flow
// control work as with a radio. A modem that goes away is tried again, with
// backoff, which starts again from the shortest only once the modem has stayed up:
// one that takes the connection and drops it at once is tried ever less often.
// Single-threaded, driven by the server's poll.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agw_frame.h"
#include "dial.h"
#include "drops.h"
#include "platform/posix/fd.h"
#include "redial.h"
#include "tnc.h"

// HOST:PORT, with an IPv6 address in brackets. False unless both are there and the
// port is a number 1 to 65535.
bool parse_host_port(std::string_view text, std::string& host, std::string& port);

class AgwClient final {
public:
    // Unanswered frames on a link that the modem is given at most (a TNC-2's MAXFRAME).
    static constexpr uint32_t MAXFRAME = 4;
    static constexpr std::size_t MAX_FRAME_DATA = 256;  // larger, and a modem drops the client

    // A link for each of `tncs`, which must outlive it.
    AgwClient(std::string host, std::string port, const std::vector<Tnc*>& tncs);

    // What TNC `i` asks of the radio.
    TncAir& air(std::size_t i) { return *nodes_.at(i); }

    // Connects, waiting at most `ms`. False with the reason, in a few words.
    bool start(int ms, int64_t now, std::string& error);
    const std::string& shown() const { return shown_; }  // HOST:PORT as given

    // For the server's poll: the socket (-1 while there is none) and what it waits for.
    int fd() const { return sock_.get(); }
    short poll_events() const;
    void on_poll(short revents, int64_t now);
    // Writes what waits, reconnects when due, asks after frames not yet acknowledged.
    void advance(int64_t now);
    int64_t next_event() const;  // -1 for nothing timed

    // Before tncsim ends: the links that are up are cleared (a modem keeps a link up
    // after its client has gone), waiting at most `ms` for the modem to confirm it.
    void finish(int ms);

private:
    enum class State : uint8_t { down, connecting, up };

    // One TNC's link, from the first connect or incoming call until the modem says
    // it ended.
    class Node final : public TncAir {
    public:
        Node(AgwClient& modem, Tnc& t) : tnc(t), modem_(modem) {}

        bool holds() const { return !link_call_.empty(); }  // a link, or one being made
        bool up() const { return link_up_; }
        bool on_link(const AgwFrame& f) const;
        void connected(const AgwFrame& f);
        bool called(const AgwFrame& f);  // a station calls: false when this TNC has no use for it
        void disconnected(const AgwFrame& f);
        void outstanding(const AgwFrame& f);
        void clear_link();
        void ask(int64_t now);          // after the frames not yet acknowledged
        int64_t next_question() const;  // -1 for none
        bool gave_up(int64_t now);      // its question went unanswered too long
        void uncounted();               // the modem counts nothing: no window

        // TncAir
        void air_mycall(std::string_view call) override;
        AirConnect air_connect(std::string_view mycall, std::string_view call,
                               const std::vector<std::string>& via) override;
        bool air_can_send() const override;
        void air_send(std::string_view frame) override;
        bool air_all_sent() const override;
        void air_disconnect() override;

        Tnc& tnc;
        std::string mycall;        // the TNC's callsign
        std::string link_mycall_;  // our call on the link
        std::string link_call_;    // the other station's; empty: no link

    private:
        AgwClient& modem_;
        bool link_up_ = false;
        bool closing_ = false;  // asked to clear it

        // Frames handed over and not yet acknowledged: the modem's last count ('Y'),
        // plus those sent since the question.
        uint32_t outstanding_ = 0;
        uint64_t sent_ = 0;
        uint64_t sent_before_link_ = 0;  // sent_ when the link came up: what it has had is the rest
        std::deque<std::pair<uint64_t, int64_t>> questions_;  // frames sent when each 'Y' went, and when
        int64_t next_question_ = 0;
    };

    bool connect_result(std::string& error);
    void connected(int64_t now);
    void lost(const std::string& why, int64_t now);

    void send(char kind, std::string_view from, std::string_view to, std::string_view data = {}, uint8_t pid = 0);
    void write_out(int64_t now);
    void read_in(int64_t now);
    void on_frame(const AgwFrame& f, int64_t now);
    void on_connected(const AgwFrame& f);
    Node* link_of(const AgwFrame& f);
    void register_calls();
    bool registered(std::string_view call) const;
    bool for_us(const AgwFrame& f);
    bool pair_taken(const Node& asking, std::string_view mycall, std::string_view call) const;
    bool linked() const;

    std::string host_;
    std::string port_;
    std::string shown_;
    std::vector<DialAddress> addresses_;
    std::size_t address_ = 0;  // the one that last worked, tried first

    Fd sock_;
    State state_ = State::down;
    AgwDecoder decoder_;
    std::string out_;  // to the modem, at most OUT_LIMIT: what does not fit is dropped
    Drops out_drops_;
    Redial redial_;
    int64_t connect_deadline_ = -1;

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::string> registered_;  // the calls the modem takes links for
    // Frames for a call not registered here, and from a call that is no callsign, have
    // been dropped and said so (once of each kind: a modem that sends them sends many).
    bool told_unregistered_ = false;
    bool told_no_callsign_ = false;
    bool counts_ = true;  // false once a modem left a question unanswered: no window then
};
