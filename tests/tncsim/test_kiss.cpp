// tncsim in front of a KISS TNC (--kiss): the real binary between an RFC 2217 client
// and a scripted KISS peer (fake_kiss.h) that plays the station at the other end of
// the air, frame by frame, including what a real modem's station will not do: a v2.0
// station that refuses SABME, one that answers nothing, FRMR, bad KISS, a line that
// dies and comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_kiss.h"
#include "process_resources.h"
#include "scoped_env.h"
#include "text.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;
using ax25::Modulo;

// An RFC 2217 client on tncsim --kiss, tncsim on the scripted peer N0BBS, with a
// short FRACK and RETRY so that what times out does so in seconds.
struct KissRig {
    FakeKiss air;
    Sim sim;
    Client client;

    explicit KissRig(std::vector<std::string> more = {}) : sim(options(air, std::move(more))), client(sim.port())
    {
        client.start_rfc2217();
    }
    static std::vector<std::string> options(const FakeKiss& k, std::vector<std::string> more)
    {
        std::vector<std::string> args{"--no-pace", "--mycall", "N0CALL",  "--kiss", k.line(),
                                      "--frack",   "1",        "--retry", "2"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // ECHO, AUTOLF and XFLOW off: every byte passes as it is.
    void transparent()
    {
        ASSERT_TRUE(client.wait_for("cmd:"));
        client.send("echo off\rautolf off\rxflow off\r");
        ASSERT_TRUE(client.wait_for("XFLOW was ON\rcmd:"));
    }

    // The next frame tncsim sends, in the notation ("" for none within `ms`).
    std::string next(int ms = WAIT_MS, Modulo m = Modulo::mod8) { return air.frames(1, ms, m); }

    // C N0BBS answered as a v2.0 station does: DM to SABME, UA to SABM.
    void connect_v20(const std::string& target = "n0bbs")
    {
        client.send("c " + target + "\r");
        EXPECT_EQ(next(), "SABME P");
        air.send("DM F", "N0BBS", "N0CALL");
        EXPECT_EQ(next(), "SABM P");
        air.send("UA F", "N0BBS", "N0CALL");
        ASSERT_TRUE(client.wait_for("*** CONNECTED to N0BBS\r"));
    }

    int carrier() const
    {
        const auto states = client.modem_states();
        return states.empty() ? -1 : (states.back().state & 0x80) != 0;
    }
};

// The info fields of the I frames sent within `ms` until `bytes` have come, each
// acknowledged as it comes; their count in `count`.
std::string i_frames(KissRig& rig, std::size_t bytes, int ms, int* count = nullptr)
{
    std::string got;
    const long long end = clock_ms() + ms;
    ax25::Frame f;
    while (got.size() < bytes && clock_ms() < end && rig.air.wait_frame(f, static_cast<int>(end - clock_ms()))) {
        if (f.type != ax25::FrameType::I)
            continue;
        got += f.info;
        if (count != nullptr)
            ++*count;
        ax25::Frame rr = ax25_notation::frame_from("RR R" + std::to_string((f.ns + 1) % 8), FakeKiss::station("N0BBS"),
                                                   FakeKiss::station("N0CALL"));
        rig.air.send(rr);
    }
    return got;
}

TEST(TncsimKiss, AV20StationThatRefusesSabmeIsCalledWithSabmAndCarriesEveryByte)
{
    KissRig rig;
    rig.transparent();
    rig.connect_v20();
    ASSERT_TRUE(rig.client.wait_modem_states(2));
    EXPECT_EQ(rig.carrier(), 1);

    const std::string text = every_byte_but_ctrl_c() + "\r";
    rig.client.send(text);
    int sent = 0;
    EXPECT_EQ(i_frames(rig, text.size(), 3 * WAIT_MS, &sent), text);

    // From the station, in I frames of its own, with every byte value.
    for (int ns = 0; ns < 2; ++ns) {
        ax25::Frame i = ax25_notation::frame_from("I R" + std::to_string(sent % 8) + " S" + std::to_string(ns),
                                                  FakeKiss::station("N0BBS"), FakeKiss::station("N0CALL"));
        i.info = text.substr(static_cast<std::size_t>(ns) * 128, ns == 0 ? 128 : std::string::npos);
        rig.air.send(i);
    }
    ASSERT_TRUE(rig.client.wait_for(text)) << testing::PrintToString(rig.client.rest());
    EXPECT_EQ(rig.client.consumed(), text);

    rig.client.send("\x03");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.send("d\r");
    std::string disc;
    for (int n = 0; n < 3 && disc != "DISC P"; ++n)
        disc = rig.next();  // the acknowledgement of the station's frames may come first
    EXPECT_EQ(disc, "DISC P");
    rig.air.send("UA F", "N0BBS", "N0CALL");
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
    ASSERT_TRUE(rig.client.wait_modem_states(3));
    EXPECT_EQ(rig.carrier(), 0);
}

// RETRY 2: the first try and two more, then "retry count exceeded"; no carrier.
TEST(TncsimKiss, AStationThatAnswersNothingIsGivenUpAfterRetry)
{
    KissRig rig;
    rig.transparent();
    rig.client.send("c n0bbs\r");
    const std::string tries = rig.air.frames(3, 15000);
    EXPECT_EQ(count_of(tries, "SABM"), 3) << tries;
    EXPECT_TRUE(tries.starts_with("SABME P")) << tries;
    ASSERT_TRUE(rig.client.wait_for("*** retry count exceeded\r*** DISCONNECTED\rcmd:", 15000)) << rig.client.rest();
    EXPECT_EQ(rig.air.frames_for(1500), "") << "nothing after it gave up";
    EXPECT_NE(rig.carrier(), 1);
}

// D while the station has not answered: the SABMs stop at once.
TEST(TncsimKiss, AConnectGivenUpStopsTheSabmsAtOnce)
{
    KissRig rig;
    rig.transparent();
    rig.client.send("c n0bbs\r");
    EXPECT_EQ(rig.next(), "SABME P");
    rig.client.send("d\r");
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
    EXPECT_EQ(rig.air.frames_for(2500), "") << "no SABM after the D";
    rig.air.send("UA F", "N0BBS", "N0CALL");  // a late answer makes no link
    rig.client.send("c\r");
    ASSERT_TRUE(rig.client.wait_for("Link state is: DISCONNECTED\r"));
}

// A station that takes SABME but answers XID with FRMR: the link is set up again as
// v2.0 with SABM, and the TNC is told of it once. FRMR on the link up resets it.
TEST(TncsimKiss, FrmrMakesTheLinkV20AndResetsIt)
{
    KissRig rig;
    rig.transparent();
    rig.client.send("c n0bbs\r");
    EXPECT_EQ(rig.next(), "SABME P");
    rig.air.send("UA F", "N0BBS", "N0CALL");
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0BBS\r"));
    EXPECT_EQ(rig.next(WAIT_MS, Modulo::mod128), "XID P");
    rig.air.send("FRMR F", "N0BBS", "N0CALL");
    EXPECT_EQ(rig.next(), "SABM P");
    rig.air.send("UA F", "N0BBS", "N0CALL");
    rig.client.send("a\r");
    EXPECT_EQ(rig.next(), "I R0 S0 a\r") << "modulo 8 now";
    rig.air.send("RR R1", "N0BBS", "N0CALL");
    rig.air.send("FRMR F", "N0BBS", "N0CALL");
    EXPECT_EQ(rig.next(), "SABM P");
    rig.air.send("UA F", "N0BBS", "N0CALL");
    rig.client.send("b\r");
    EXPECT_EQ(rig.next(), "I R0 S0 b\r");
    EXPECT_EQ(count_of(rig.client.data(), "*** CONNECTED"), 1);
    EXPECT_EQ(count_of(rig.client.data(), "*** DISCONNECTED"), 0);
}

// A station that calls MYCALL is answered: CONNECTED, carrier, converse mode. One
// that calls another SSID of ours is not; a third one while the link is held gets DM.
TEST(TncsimKiss, StationsThatCallUs)
{
    KissRig rig;
    rig.transparent();
    rig.air.send("SABM P", "N0XYZ", "N0CALL-1");
    EXPECT_EQ(rig.next(1500), "") << "another SSID of ours";
    rig.air.send("SABM P", "N0XYZ", "N0CALL");
    EXPECT_EQ(rig.next(), "UA F");
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0XYZ\r"));
    ASSERT_TRUE(rig.client.wait_modem_states(2));
    EXPECT_EQ(rig.carrier(), 1);
    rig.client.send("in converse mode\r");
    EXPECT_EQ(rig.next(), "I R0 S0 in converse mode\r");

    rig.air.send("SABME P", "N0ZZZ", "N0CALL");
    ax25::Frame dm;
    ASSERT_TRUE(rig.air.wait_frame(dm));
    EXPECT_EQ(ax25_notation::brief(dm), "DM F");
    EXPECT_EQ(ax25::address_text(dm.destination), "N0ZZZ");

    rig.air.send("DISC P", "N0XYZ", "N0CALL");
    EXPECT_EQ(rig.next(), "UA F");
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
}

// With --mailbox the station that calls gets the N0BBS mailbox over the air.
TEST(TncsimKiss, TheMailboxAnswersStationsThatCall)
{
    KissRig rig({"--mailbox"});
    rig.air.send("SABM P", "N0XYZ", "N0CALL");
    EXPECT_EQ(rig.next(), "UA F");
    const std::string greeting = rig.air.frames(2);
    EXPECT_NE(greeting.find("[TNCSIM-1.0-H$]"), std::string::npos) << greeting;
    EXPECT_NE(greeting.find("Hello N0XYZ"), std::string::npos) << greeting;
}

// C N0BBS VIA N0DIG,WIDE1-1 goes through the path with the H bits clear; the answer
// comes back over the reversed path, every H bit set.
TEST(TncsimKiss, ConnectThroughDigipeaters)
{
    KissRig rig;
    rig.transparent();
    rig.client.send("c n0bbs via n0dig,wide1-1\r");
    ax25::Frame sabme;
    ASSERT_TRUE(rig.air.wait_frame(sabme));
    ASSERT_EQ(sabme.digipeaters.size(), 2u);
    EXPECT_EQ(ax25::address_text(sabme.digipeaters[0]), "N0DIG");
    EXPECT_EQ(ax25::address_text(sabme.digipeaters[1]), "WIDE1-1");
    EXPECT_FALSE(sabme.digipeaters[0].flag || sabme.digipeaters[1].flag);

    ax25::Frame ua = ax25_notation::frame_from("UA F", FakeKiss::station("N0BBS"), FakeKiss::station("N0CALL"));
    ua.digipeaters = {FakeKiss::station("WIDE1-1"), FakeKiss::station("N0DIG")};
    ua.digipeaters[0].flag = true;  // heard on its way, before N0DIG repeated it: not ours yet
    rig.air.send(ua);
    rig.air.settle(300);
    ua.digipeaters[1].flag = true;
    rig.air.send(ua);
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0BBS\r"));
    EXPECT_EQ(count_of(rig.client.data(), "CONNECTED"), 1);
}

// MONITOR ON: every frame heard, in TNC-2 form, its control bytes made safe.
TEST(TncsimKiss, MonitorShowsEveryFrameHeard)
{
    KissRig rig;
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    ax25::Frame ui = ax25_notation::frame_from("UI", FakeKiss::station("N0XYZ"), FakeKiss::station("CQ"));
    ui.digipeaters = {FakeKiss::station("N0DIG")};
    ui.digipeaters[0].flag = true;
    ui.info = "hi\x1b[2J\x07 there\r";
    rig.air.send(ui);
    ASSERT_TRUE(rig.client.wait_for("N0XYZ>CQ,N0DIG*:hi<0x1b>[2J<0x07> there\r\n"));
    rig.air.send("SABM P", "N0AAA", "N0BBB");
    ASSERT_TRUE(rig.client.wait_for("N0AAA>N0BBB:<SABM P>\r\n"));
    rig.air.send("RR R3", "N0BBB", "N0AAA");
    ASSERT_TRUE(rig.client.wait_for("N0BBB>N0AAA:<RR R3>\r\n"));
    EXPECT_EQ(rig.air.frames_for(500), "") << "frames of others are not answered";
}

// TXDELAY, PERSIST, SLOTTIME and FULLDUP go to the TNC as KISS parameters when set,
// and again each time the line opens; the ones never set are never sent.
TEST(TncsimKiss, ChannelSettingsAreSentAsKissParameters)
{
    KissRig rig({"--txdelay", "25"});
    kiss::Frame k;
    const auto parameter = [](kiss::Command c) { return [c](const kiss::Frame& f) { return f.command == c; }; };
    ASSERT_TRUE(rig.air.wait_kiss(parameter(kiss::Command::txdelay), k));
    EXPECT_EQ(k.payload, std::string(1, '\x19'));
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.send("persist 100\rsl 5\rfu on\rdisp\r");
    ASSERT_TRUE(rig.client.wait_for("XFLOW ON"));
    for (const auto& [command, value] : std::vector<std::pair<kiss::Command, int>>{
             {kiss::Command::persist, 100}, {kiss::Command::slot_time, 5}, {kiss::Command::full_duplex, 1}}) {
        ASSERT_TRUE(rig.air.wait_kiss(parameter(command), k)) << static_cast<int>(command);
        EXPECT_EQ(k.payload, std::string(1, static_cast<char>(value)));
    }
    EXPECT_NE(rig.client.consumed().find("TXDELAY 25\r\n"), std::string::npos) << rig.client.consumed();
    EXPECT_NE(rig.client.consumed().find("FULLDUP ON\r\n"), std::string::npos) << rig.client.consumed();
    EXPECT_FALSE(rig.air.wait_kiss(parameter(kiss::Command::txtail), k, 300));

    rig.air.drop();
    ASSERT_TRUE(rig.air.wait_connected(10000));
    for (kiss::Command c :
         {kiss::Command::txdelay, kiss::Command::persist, kiss::Command::slot_time, kiss::Command::full_duplex})
        EXPECT_TRUE(rig.air.wait_kiss(parameter(c), k)) << "again on the line opened: " << static_cast<int>(c);
}

// The modem's KISS port closes with a link up: DISCONNECTED, carrier low, "?no modem"
// meanwhile, the line opened again after a second, each said in one line.
TEST(TncsimKissFaults, ALineThatDiesEndsTheLinkAndComesBack)
{
    KissRig rig;
    rig.transparent();
    rig.connect_v20();
    rig.air.drop();
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
    ASSERT_TRUE(rig.client.wait_modem_states(3));
    EXPECT_EQ(rig.carrier(), 0);
    rig.client.send("c n0bbs\r");
    ASSERT_TRUE(rig.client.wait_for("?no modem\rcmd:"));

    ASSERT_TRUE(rig.air.wait_connected(10000));
    EXPECT_EQ(rig.air.connections(), 2);
    rig.client.send("c n0bbs\r");
    EXPECT_EQ(rig.next(), "SABME P");
    const std::string shown = "the KISS TNC at " + rig.air.line();
    EXPECT_TRUE(
        wait_until([&] { return count_of(rig.sim.stderr_text(), "tncsim: " + shown + " is back") == 1; }, WAIT_MS))
        << rig.sim.stderr_text();
    const std::string errors = rig.sim.stderr_text();
    EXPECT_EQ(count_of(errors, "tncsim: lost " + shown + ": it closed the connection; trying again\n"), 1) << errors;
}

// Noise, bad escapes, frames too short or too long, bad address bytes, another port,
// a control field of no frame: dropped, said once, and the TNC goes on. A senseless
// control field from the peer of a link up resets the link.
TEST(TncsimKissFaults, BadKissAndBadFramesAreDropped)
{
    KissRig rig;
    rig.transparent();
    std::string bad = "noise before any frame\r";
    bad += bytes({0xC0, 0x00, 0x9C, 0xDB, 0x41, 0xC0});                      // a bad escape
    bad += bytes({0xC0, 0x00, 0x9C, 0x60, 0x03, 0xC0});                      // shorter than two addresses
    bad += "\xC0" + std::string(1, '\0') + std::string(3000, 'x') + "\xC0";  // too long
    ax25::Frame ui = ax25_notation::frame_from("UI", FakeKiss::station("N0XYZ"), FakeKiss::station("CQ"));
    ui.info = "good";
    std::string wire = ax25::encode(ui);
    std::string bad_address = wire;
    bad_address[0] = '\x01';  // no callsign has this byte
    bad += kiss::encode_data(0, bad_address);
    bad += kiss::encode_data(3, wire);  // another port of the TNC
    rig.air.send_raw(bad);
    rig.air.send(ui);
    ASSERT_TRUE(rig.client.wait_for("N0XYZ>CQ:good\r")) << rig.client.rest();
    EXPECT_EQ(count_of(rig.client.data(), "N0XYZ>CQ:good"), 1);
    EXPECT_EQ(count_of(rig.sim.stderr_text(), "tncsim: dropped "), 1) << rig.sim.stderr_text();

    rig.connect_v20();
    ax25::Frame rr = ax25_notation::frame_from("RR R0", FakeKiss::station("N0BBS"), FakeKiss::station("N0CALL"));
    std::string senseless = ax25::encode(rr);
    senseless[14] = '\x47';  // no frame has this control field
    ax25::Frame scratch;
    ASSERT_EQ(ax25::decode(senseless, Modulo::mod8, scratch), ax25::DecodeError::unknown_control);
    rig.air.send_raw(kiss::encode_data(0, senseless));
    EXPECT_EQ(rig.next(), "SABM P") << "the link is set up afresh";
    rig.air.send("UA F", "N0BBS", "N0CALL");
    rig.client.send("still here\r");
    EXPECT_EQ(rig.next(), "I R0 S0 still here\r");
}

// A flood of frames from the TNC costs bounded memory, and the TNC still answers.
TEST(TncsimKissLoads, AFloodOfFramesCostsBoundedMemory)
{
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    KissRig rig;
    rig.transparent();
    rig.client.send("monitor off\r");
    ASSERT_TRUE(rig.client.wait_for("MONITOR was ON\rcmd:"));
    const long long before = process_status_kb(rig.sim.pid(), "VmHWM");
    ax25::Frame ui = ax25_notation::frame_from("UI", FakeKiss::station("N0XYZ"), FakeKiss::station("CQ"));
    ui.info = std::string(200, 'f');
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += kiss::encode_data(0, ax25::encode(ui));
    flood += bytes({0xC0, 0x00}) + std::string(100000, 'y');  // and one frame that never ends
    for (int round = 0; round < 20; ++round)
        rig.air.send_raw(flood);
    rig.air.send_raw("\xC0");
    rig.client.send("c n0bbs\r");
    EXPECT_EQ(rig.next(3 * WAIT_MS), "SABME P");
    EXPECT_LT(process_status_kb(rig.sim.pid(), "VmHWM") - before, 8 * 1024);
}

// A station on the air that sends the mailbox requests far faster than the answers
// can go (it never acknowledges them): the answers waiting are bounded, requests past
// that are ignored, said once when it starts and with the count once the link ends.
TEST(TncsimKissLoads, AStationThatFloodsTheMailboxCostsBoundedMemory)
{
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    KissRig rig({"--mailbox"});
    rig.air.send("SABM P", "N0XYZ", "N0CALL");
    ASSERT_EQ(rig.next(), "UA F");
    const long long before = process_status_kb(rig.sim.pid(), "VmHWM");
    std::string requests;
    for (int i = 0; i < 128; ++i)
        requests += "L\r";
    std::string flood;
    for (int ns = 0; ns < 200; ++ns) {
        ax25::Frame i = ax25_notation::frame_from("I R0 S" + std::to_string(ns % 8), FakeKiss::station("N0XYZ"),
                                                  FakeKiss::station("N0CALL"));
        i.info = requests;
        flood += kiss::encode_data(0, ax25::encode(i));
    }
    rig.air.send_raw(flood);  // 25,600 listings asked for: over 6 MB of answers
    const std::string count = "requests to the mailbox were ignored while its answers waited";
    ASSERT_TRUE(wait_until([&] { return rig.sim.stderr_text().find(count) != std::string::npos; }, 6 * WAIT_MS))
        << "the link, never acknowledged, ends after its retries\n"
        << rig.sim.stderr_text();
    EXPECT_LT(process_status_kb(rig.sim.pid(), "VmHWM") - before, 4 * 1024);
    const std::string errors = rig.sim.stderr_text();
    EXPECT_EQ(count_of(errors, "tncsim: a station asks the mailbox more than its answers can carry"), 1) << errors;
    EXPECT_EQ(count_of(errors, count), 1) << errors;
}

// A serial KISS TNC (a pseudo-terminal here): opened raw at the speed asked, and when
// it goes away (unplugged), the link ends and the device is opened again once back.
TEST(TncsimKissFaults, ASerialTncUnpluggedAndPluggedIn)
{
    TempDir dir;
    const std::string link = dir.file("tnc");
    Fd owned;
    int master = -1;
    auto plug = [&] {
        owned.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        master = owned.get();
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(::ptsname(master), link.c_str()), 0);
    };
    plug();
    Sim sim({"--no-pace", "--mycall", "N0CALL", "--kiss", link + "?baud=19200"});
    Client client(sim.port());
    client.start_rfc2217();
    ASSERT_TRUE(client.wait_for("cmd:"));
    auto air_frame = [&](int fd, std::string& brief) {
        kiss::Decoder d;
        std::vector<kiss::Frame> frames;
        std::vector<kiss::Dropped> dropped;
        const long long end = clock_ms() + WAIT_MS;
        while (frames.empty() && clock_ms() < end) {
            pollfd p{fd, POLLIN, 0};
            char buf[512];
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    d.feed(std::string_view(buf, static_cast<std::size_t>(n)), frames, dropped);
            }
        }
        ax25::Frame f;
        brief = !frames.empty() && ax25::decode(frames[0].payload, Modulo::mod8, f) == ax25::DecodeError::none
                    ? ax25_notation::brief(f)
                    : "";
    };
    const std::string sabm = kiss::encode_data(
        0, ax25::encode(ax25_notation::frame_from("SABM P", FakeKiss::station("N0XYZ"), FakeKiss::station("N0CALL"))));
    ASSERT_EQ(::write(master, sabm.data(), sabm.size()), static_cast<ssize_t>(sabm.size()));
    std::string brief;
    air_frame(master, brief);
    EXPECT_EQ(brief, "UA F");
    ASSERT_TRUE(client.wait_for("*** CONNECTED to N0XYZ\r"));

    owned.reset();  // unplugged
    ASSERT_TRUE(client.wait_for("*** DISCONNECTED\r"));
    EXPECT_TRUE(wait_until([&] { return sim.stderr_text().find("the device has gone") != std::string::npos; }, WAIT_MS))
        << sim.stderr_text();
    plug();
    ASSERT_TRUE(wait_until(
        [&] {
            const ssize_t n = ::write(master, sabm.data(), sabm.size());
            (void)n;
            air_frame(master, brief);
            return brief == "UA F";
        },
        15000))
        << sim.stderr_text();
}

struct BadLine {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* said;
};

TEST(TncsimKissFaults, BadLinesAreRefusedInOneLine)
{
    const std::vector<BadLine> cases = {
        {"no such kind", {"--kiss", "ttyUSB0"}, 2, "bad value 'ttyUSB0' for --kiss"},
        {"no speed of a serial port", {"--kiss", "/dev/ttyUSB0?baud=1234"}, 2, "for --kiss"},
        {"an option it does not know", {"--kiss", "/dev/ttyUSB0?parity=odd"}, 2, "for --kiss"},
        {"tcp without a port", {"--kiss", "tcp://127.0.0.1"}, 2, "for --kiss"},
        {"two radios", {"--kiss", "tcp://127.0.0.1:1", "--agw", "127.0.0.1:1"}, 2, "--agw and --kiss"},
        {"a channel beyond 15", {"--kiss", "tcp://127.0.0.1:1", "--kiss-channel", "16"}, 2, "--kiss-channel"},
        {"no device there", {"--kiss", "/nonexistent/tnc"}, 1, "cannot open the KISS TNC at /nonexistent/tnc: "},
        {"nobody at the port", {"--kiss", "tcp://127.0.0.1:1"}, 1, "cannot open the KISS TNC at tcp://127.0.0.1:1: "},
    };
    for (const BadLine& c : cases) {
        std::string cmd = TNCSIM_BINARY;
        for (const std::string& a : c.args)
            cmd += " '" + a + "'";
        std::FILE* p = ::popen((cmd + " 2>&1 </dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string errors;
        char buf[512];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            errors.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << c.name << ": " << status;
        EXPECT_NE(errors.find(c.said), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(count_of(errors, "\n"), 1) << c.name << ": " << errors;
    }
}

}  // namespace
