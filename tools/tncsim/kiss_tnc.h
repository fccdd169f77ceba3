// tncsim's side of a KISS TNC (tncsim --kiss tcp://HOST:PORT or --kiss DEVICE): the
// TNCs' links go over the air through tncsim's own AX.25 link layer (ax25/), whose
// frames travel the KISS line (kiss_line.h) in KISS framing (kiss/) on one port of
// the TNC (--kiss-channel). Every TNC (--nodes) has a link of its own on the one
// radio (ax25/station.h): each frame heard goes to every TNC's monitor and to the
// link whose it is by its addresses; a station that calls a TNC that holds a link is
// answered DM. TXDELAY, PERSIST, SLOTTIME and FULLDUP go to the KISS TNC as KISS
// parameters, when a TNC sets them and each time the line opens. T1 counts from when
// the frames handed to the KISS TNC could have left at the air rate (--air-baud): it
// queues them behind a slow channel, and the links' frames take turns on it.
// Single-threaded, driven by the server's poll.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/station.h"
#include "kiss/kiss.h"
#include "kiss_line.h"
#include "tnc.h"

class KissTnc final : private KissLine::Listener {
public:
    // One link for each of `tncs`, which must outlive it.
    KissTnc(KissLineSpec line, uint8_t channel, const TncSettings& settings, const std::vector<Tnc*>& tncs);

    // What TNC `i` asks of the radio.
    TncAir& air(std::size_t i) { return *nodes_.at(i); }

    // Opens the line, waiting at most `ms`. False with the reason, in one line.
    bool start(int ms, int64_t now, std::string& error);

    // For the server's poll, as KissLine's.
    int fd() const { return line_.fd(); }
    short poll_events() const { return line_.poll_events(); }
    void on_poll(short revents, int64_t now);
    void advance(int64_t now);
    int64_t next_event() const;
    // Before tncsim ends: the links up are cleared, waiting at most `ms` for the answers.
    void finish(int ms);

private:
    // One TNC's link.
    class Node final : public TncAir {
    public:
        Node(KissTnc& radio, std::size_t index, Tnc& tnc, const TncSettings& settings);

        ax25::LinkSettings link_settings() const;
        void indication(const ax25::Indication& i);
        void lost();
        bool deliver();  // what the link told, to the TNC; false when nothing was told

        // TncAir
        void air_mycall(std::string_view call) override;
        AirConnect air_connect(std::string_view mycall, std::string_view call,
                               const std::vector<std::string>& via) override;
        bool air_can_send() const override;
        void air_send(std::string_view frame) override;
        bool air_all_sent() const override;
        void air_disconnect() override;
        void air_settings(const RadioSettings& radio) override;

        Tnc& tnc;

    private:
        ax25::Link& link() { return radio_.station_.link(index_); }
        const ax25::Link& link() const { return radio_.station_.link(index_); }

        KissTnc& radio_;
        std::size_t index_;
        int air_baud_;
        ax25::Address mycall_;
        RadioSettings settings_;
        bool closing_ = false;  // the TNC asked to clear the link
    };

    // KissLine::Listener
    void line_opened(int64_t now) override;
    void line_bytes(std::string_view bytes, int64_t now) override;
    void line_lost(int64_t now) override;

    ax25::ChannelSettings channel_settings(const RadioSettings& radio) const;
    void send_parameters(const RadioSettings& radio);
    void heard(const kiss::Frame& k, int64_t now);
    void peer_sending(std::size_t bytes, int64_t now);
    int64_t air_ms(std::size_t bytes) const;
    void said_dropped(const kiss::Dropped& d);
    void flush();
    void deliver();

    KissLine line_;
    uint8_t channel_;
    int air_baud_;
    RadioSettings sent_;  // the channel's parameters as last sent to the TNC
    RadioSettings set_;   // and as the TNCs last set them
    ax25::Station station_;
    std::vector<std::unique_ptr<Node>> nodes_;
    kiss::Decoder decoder_;
    bool told_drops_ = false;        // what the decoder dropped has been said
    std::size_t longest_heard_ = 0;  // the links' peers' longest frame yet
};
