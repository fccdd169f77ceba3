// tncsim's side of a KISS TNC (tncsim --kiss tcp://HOST:PORT or --kiss DEVICE): the
// TNC's links go over the air through tncsim's own AX.25 link layer (ax25/), whose
// frames travel the KISS line (kiss_line.h) in KISS framing (kiss/) on one port of
// the TNC (--kiss-channel). Every frame heard goes to the monitor; the link takes its
// own; a third station that calls while the link is held is answered DM by a second
// link that takes no connects. TXDELAY, PERSIST, SLOTTIME and FULLDUP go to the TNC
// as KISS parameters, when set and each time the line opens. T1 counts from when
// the frames handed to the TNC could have left at the air rate (--air-baud): the
// TNC queues them behind a slow channel. Single-threaded, driven by the server's poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/link.h"
#include "kiss/kiss.h"
#include "kiss_line.h"
#include "tnc.h"

class KissTnc final : public TncAir, private KissLine::Listener {
public:
    KissTnc(KissLineSpec line, uint8_t channel, const TncSettings& settings, Tnc& tnc);

    // Opens the line, waiting at most `ms`. False with the reason, in one line.
    bool start(int ms, int64_t now, std::string& error);

    // For the server's poll, as KissLine's.
    int fd() const { return line_.fd(); }
    short poll_events() const { return line_.poll_events(); }
    void on_poll(short revents, int64_t now);
    void advance(int64_t now);
    int64_t next_event() const;
    // Before tncsim ends: a link up is cleared, waiting at most `ms` for the answer.
    void finish(int ms);

    // TncAir
    void air_mycall(std::string_view call) override;
    bool air_connect(std::string_view mycall, std::string_view call, const std::vector<std::string>& via) override;
    bool air_can_send() const override;
    void air_send(std::string_view frame) override;
    bool air_all_sent() const override;
    void air_disconnect() override;
    void air_settings(const RadioSettings& radio) override;

private:
    // KissLine::Listener
    void line_opened(int64_t now) override;
    void line_bytes(std::string_view bytes, int64_t now) override;
    void line_lost(int64_t now) override;

    ax25::LinkSettings link_settings() const;
    ax25::LinkSettings refuser_settings() const;
    void send_parameters();
    void heard(const kiss::Frame& k, int64_t now);
    void peer_sending(std::size_t bytes, int64_t now);
    void said_dropped(const kiss::Dropped& d);
    void flush();
    void deliver();
    void indication(const ax25::Indication& i);

    KissLine line_;
    uint8_t channel_;
    Tnc& tnc_;
    int air_baud_;
    ax25::Address mycall_;
    RadioSettings radio_;
    RadioSettings sent_;  // the channel's parameters as last sent to the TNC
    ax25::Link link_;
    ax25::Link refuser_;  // answers DM to a third station while the link is held
    kiss::Decoder decoder_;
    std::vector<ax25::Indication> pending_;  // told the TNC once out of its own calls
    bool closing_ = false;                   // the TNC asked to clear the link
    bool told_drops_ = false;                // what the decoder dropped has been said
    std::size_t longest_heard_ = 0;          // the link's peer's longest frame yet
};
