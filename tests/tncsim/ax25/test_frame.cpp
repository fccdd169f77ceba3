// The AX.25 frame codec: known frames to the bit, written out by hand from the
// standard's layout; what decoding refuses, and why; round trips both ways; the
// callsign text, the digipeater paths and the XID field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/frame.h"
#include "ax25/path.h"
#include "ax25/xid.h"
#include "text.h"

namespace {

using namespace ax25;

Address addr(const char* text, bool flag = false)
{
    Address a;
    EXPECT_TRUE(parse_address(text, a)) << text;
    a.flag = flag;
    return a;
}

Frame make(FrameType type, Role r, bool pf = false, Modulo m = Modulo::mod8)
{
    Frame f;
    f.destination = addr("N0BBS");
    f.source = addr("N0TEST-1");
    f.type = type;
    f.modulo = m;
    f.pf = pf;
    set_role(f, r);
    return f;
}

// The addresses N0TEST-1 -> N0BBS as a command (destination C 1, source C 0) and
// as a response; a digipeater N0DIG not yet used, and used.
constexpr const char* TO_BBS_COMMAND = "9C 60 84 84 A6 40 E0 9C 60 A8 8A A6 A8 63";
constexpr const char* TO_BBS_RESPONSE = "9C 60 84 84 A6 40 60 9C 60 A8 8A A6 A8 E3";

struct Known {
    const char* name;
    Frame frame;
    std::string bytes;
};

std::vector<Known> known_frames()
{
    std::vector<Known> k;
    auto add = [&](const char* name, Frame f, const std::string& bytes) { k.push_back({name, std::move(f), bytes}); };
    const std::string cmd = TO_BBS_COMMAND;
    const std::string res = TO_BBS_RESPONSE;

    add("SABM P, as sent to Direwolf", make(FrameType::SABM, Role::command, true), cmd + " 3F");
    add("SABME P", make(FrameType::SABME, Role::command, true), cmd + " 7F");
    add("SABME", make(FrameType::SABME, Role::command), cmd + " 6F");
    add("DISC P", make(FrameType::DISC, Role::command, true), cmd + " 53");
    add("UA F", make(FrameType::UA, Role::response, true), res + " 73");
    add("DM F", make(FrameType::DM, Role::response, true), res + " 1F");
    add("DM", make(FrameType::DM, Role::response), res + " 0F");
    Frame frmr = make(FrameType::FRMR, Role::response, true);
    frmr.info = from_hex("3F 40 01");
    add("FRMR F with its three bytes", frmr, res + " 97 3F 40 01");
    Frame ui = make(FrameType::UI, Role::command);
    ui.info = "hello";
    add("UI", ui, cmd + " 03 F0 68 65 6C 6C 6F");
    Frame test = make(FrameType::TEST, Role::command, true);
    add("TEST P, no information", test, cmd + " F3");
    Frame xid = make(FrameType::XID, Role::command, true);
    xid.info = from_hex("82 80 00 00");
    add("XID P", xid, cmd + " BF 82 80 00 00");

    Frame i8 = make(FrameType::I, Role::command, true);
    i8.nr = 2;
    i8.ns = 5;
    i8.info = "hi";
    add("I mod 8, N(R) 2, P, N(S) 5", i8, cmd + " 5A F0 68 69");
    Frame i8b = make(FrameType::I, Role::command);
    i8b.info = from_hex("68 69 C0 DB 0D");
    add("I mod 8, as sent to Direwolf", i8b, cmd + " 00 F0 68 69 C0 DB 0D");
    Frame rr = make(FrameType::RR, Role::response);
    rr.nr = 3;
    add("RR R3", rr, res + " 61");
    Frame rnr = make(FrameType::RNR, Role::command, true);
    add("RNR P R0", rnr, cmd + " 15");
    Frame rej = make(FrameType::REJ, Role::response, true);
    rej.nr = 7;
    add("REJ F R7", rej, res + " F9");
    Frame srej = make(FrameType::SREJ, Role::response);
    srej.nr = 4;
    add("SREJ R4", srej, res + " 8D");

    Frame i128 = make(FrameType::I, Role::command, false, Modulo::mod128);
    i128.ns = 5;
    i128.nr = 2;
    i128.info = "x";
    add("I mod 128, N(S) 5, N(R) 2", i128, cmd + " 0A 04 F0 78");
    Frame i128b = make(FrameType::I, Role::command, true, Modulo::mod128);
    i128b.ns = 127;
    i128b.nr = 100;
    add("I mod 128, N(S) 127, N(R) 100, P, empty", i128b, cmd + " FE C9 F0");
    Frame rr128 = make(FrameType::RR, Role::response, true, Modulo::mod128);
    rr128.nr = 100;
    add("RR mod 128, F, N(R) 100", rr128, res + " 01 C9");
    Frame srej128 = make(FrameType::SREJ, Role::response, false, Modulo::mod128);
    srej128.nr = 9;
    srej128.info = from_hex("14 16");
    add("multi-SREJ mod 128 for 9, 10 and 11", srej128, res + " 0D 12 14 16");
    Frame ua128 = make(FrameType::UA, Role::response, true, Modulo::mod128);
    add("UA on a modulo-128 link: still one byte", ua128, res + " 73");

    Frame via = make(FrameType::SABME, Role::command, true);
    via.source = addr("N0ABC");
    via.digipeaters = {addr("N0DIG")};
    add("SABME P via N0DIG, not yet repeated", via,
        "9C 60 84 84 A6 40 E0 9C 60 82 84 86 40 60 9C 60 88 92 8E 40 61 7F");
    via.digipeaters[0].flag = true;
    add("the same, repeated", via, "9C 60 84 84 A6 40 E0 9C 60 82 84 86 40 60 9C 60 88 92 8E 40 E1 7F");
    Frame wide = make(FrameType::UI, Role::command);
    wide.destination = addr("APRS", true);
    wide.digipeaters = {addr("WIDE1-1", true), addr("WIDE2-2")};
    add("UI via WIDE1-1*, WIDE2-2, empty", wide,
        "82 A0 A4 A6 40 40 E0 9C 60 A8 8A A6 A8 62 AE 92 88 8A 62 40 E2 AE 92 88 8A 64 40 65 03 F0");
    Frame old = make(FrameType::RR, Role::old, true);
    old.destination.reserved = 0;
    add("both C bits clear, reserved bits 0 0 kept", old, "9C 60 84 84 A6 40 00 9C 60 A8 8A A6 A8 63 11");
    return k;
}

TEST(Ax25Frame, KnownFramesToTheBit)
{
    for (const Known& k : known_frames()) {
        const std::string want = from_hex(k.bytes);
        EXPECT_EQ(to_hex(encode(k.frame)), to_hex(want)) << k.name;
        Frame back;
        ASSERT_EQ(decode(want, k.frame.modulo, back), DecodeError::none) << k.name;
        EXPECT_TRUE(back == k.frame) << k.name;
        EXPECT_EQ(encode(back), want) << k.name;
    }
}

TEST(Ax25Frame, RolesFromTheCBits)
{
    Frame f = make(FrameType::RR, Role::command);
    EXPECT_EQ(role(f), Role::command);
    set_role(f, Role::response);
    EXPECT_EQ(role(f), Role::response);
    EXPECT_FALSE(f.destination.flag);
    EXPECT_TRUE(f.source.flag);
    f.destination.flag = true;
    EXPECT_EQ(role(f), Role::old);
}

struct Bad {
    const char* name;
    std::string bytes;
    Modulo modulo;
    DecodeError error;
};

TEST(Ax25Frame, WhatDecodingRefuses)
{
    const std::string cmd = TO_BBS_COMMAND;
    const std::string digi = " 9C 60 88 92 8E 40 60";  // N0DIG, extension bit clear
    std::string nine = cmd.substr(0, cmd.size() - 2) + "62";
    for (int i = 0; i < 8; ++i)
        nine += digi;
    nine += " 9C 60 88 92 8E 40 61 03 F0";  // and a ninth, the last
    std::string endless = cmd.substr(0, cmd.size() - 2) + "62";
    for (int i = 0; i < 12; ++i)
        endless += digi;
    std::string eight = cmd.substr(0, cmd.size() - 2) + "62";
    for (int i = 0; i < 7; ++i)
        eight += digi;
    eight += " 9C 60 88 92 8E 40 61 03 F0";
    const std::string long_ui = from_hex(cmd + " 03 F0") + std::string(MAX_INFO + 1, 'x');
    const std::string longest_ui = from_hex(cmd + " 03 F0") + std::string(MAX_INFO, 'x');

    // clang-format off
    const std::vector<Bad> cases = {
        {"nothing", "", Modulo::mod8, DecodeError::too_short},
        {"half an address", "9C 60 84", Modulo::mod8, DecodeError::too_short},
        {"two addresses, no control", cmd, Modulo::mod8, DecodeError::too_short},
        {"a destination only", "9C 60 84 84 A6 40 E1 3F 00 00 00 00 00 00 00", Modulo::mod8, DecodeError::bad_address},
        {"lower case in the call", "9C 60 C4 84 A6 40 E0 9C 60 A8 8A A6 A8 63 3F", Modulo::mod8, DecodeError::bad_address},
        {"an extension bit in the call", "9D 60 84 84 A6 40 E0 9C 60 A8 8A A6 A8 63 3F", Modulo::mod8, DecodeError::bad_address},
        {"a blank inside the call", "9C 40 84 84 A6 40 E0 9C 60 A8 8A A6 A8 63 3F", Modulo::mod8, DecodeError::bad_address},
        {"an empty call", "40 40 40 40 40 40 E0 9C 60 A8 8A A6 A8 63 3F", Modulo::mod8, DecodeError::bad_address},
        {"punctuation in the call", "9C 5C 84 84 A6 40 E0 9C 60 A8 8A A6 A8 63 3F", Modulo::mod8, DecodeError::bad_address},
        {"a field that never ends", endless, Modulo::mod8, DecodeError::too_many_digipeaters},
        {"nine digipeaters", nine, Modulo::mod8, DecodeError::too_many_digipeaters},
        {"addresses to the end", cmd.substr(0, cmd.size() - 2) + "62" + digi.substr(0, digi.size() - 2) + "61",
         Modulo::mod8, DecodeError::no_control},
        {"a mod-128 I frame cut after one control byte", cmd + " 0A", Modulo::mod128,
         DecodeError::no_control},
        {"no such U frame", cmd + " 27", Modulo::mod8, DecodeError::unknown_control},
        {"no such U frame, P set", cmd + " 1B", Modulo::mod8, DecodeError::unknown_control},
        {"a mod-128 S frame with high bits", cmd + " 21 00", Modulo::mod128, DecodeError::unknown_control},
        {"an I frame without PID", cmd + " 00", Modulo::mod8, DecodeError::no_pid},
        {"a UI frame without PID", cmd + " 03", Modulo::mod8, DecodeError::no_pid},
        {"an RR with information", cmd + " 01 41", Modulo::mod8, DecodeError::info_not_allowed},
        {"a SABM with information", cmd + " 3F 41", Modulo::mod8, DecodeError::info_not_allowed},
        {"a UA with information", cmd + " 73 41", Modulo::mod8, DecodeError::info_not_allowed},
        {"a DISC with information", cmd + " 53 00", Modulo::mod8, DecodeError::info_not_allowed},
        {"a mod-128 REJ with information", cmd + " 09 00 41", Modulo::mod128, DecodeError::info_not_allowed},
    };
    // clang-format on
    for (const Bad& c : cases) {
        Frame f;
        EXPECT_EQ(decode(from_hex(c.bytes), c.modulo, f), c.error) << c.name << ": " << describe(c.error);
    }
    Frame f;
    EXPECT_EQ(decode(long_ui, Modulo::mod8, f), DecodeError::info_too_long);
    EXPECT_TRUE(addresses_read(DecodeError::info_too_long));
    EXPECT_EQ(f.source.call, "N0TEST") << "the addresses are read before the fault";
    EXPECT_EQ(decode(longest_ui, Modulo::mod8, f), DecodeError::none);
    EXPECT_EQ(f.info.size(), MAX_INFO);
    EXPECT_EQ(decode(from_hex(eight), Modulo::mod8, f), DecodeError::none);
    EXPECT_EQ(f.digipeaters.size(), MAX_DIGIPEATERS);
    EXPECT_FALSE(addresses_read(DecodeError::bad_address));
}

// Every control byte of modulo 8 either decodes to a frame that encodes back to it,
// or is refused as no frame type; the same for every first byte of modulo 128.
TEST(Ax25Frame, EveryControlByteRoundTrips)
{
    const std::string cmd = from_hex(TO_BBS_COMMAND);
    for (int c = 0; c < 256; ++c) {
        for (Modulo m : {Modulo::mod8, Modulo::mod128}) {
            std::string bytes = cmd + static_cast<char>(c);
            if (m == Modulo::mod128 && (c & 3) != 3)
                bytes += static_cast<char>(0x55);
            Frame f;
            const DecodeError e = decode(bytes, m, f);
            if (e == DecodeError::no_pid) {
                bytes += static_cast<char>(PID_TEXT);
                ASSERT_EQ(decode(bytes, m, f), DecodeError::none) << c;
            } else if (e != DecodeError::none) {
                EXPECT_EQ(e, DecodeError::unknown_control) << c;
                continue;
            }
            EXPECT_EQ(to_hex(encode(f)), to_hex(bytes)) << "control " << c << " modulo " << modulus(m);
        }
    }
}

TEST(Ax25Address, Text)
{
    struct Case {
        const char* text;
        bool ok;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"N0ABC", true, "N0ABC"},
        {"n0abc-7", true, "N0ABC-7"},
        {"N0ABC-0", true, "N0ABC"},
        {"N0ABC-15", true, "N0ABC-15"},
        {"WIDE1-1", true, "WIDE1-1"},
        {"N0ABC-16", false, ""},
        {"N0ABCDE", false, ""},
        {"", false, ""},
        {"-1", false, ""},
        {"N0ABC-", false, ""},
        {"N0ABC-123", false, ""},
        {"N0/AB", false, ""},
        {"N0ABC-1-2", false, ""},
        {"N0 AB", false, ""},
    };
    for (const Case& c : cases) {
        Address a;
        ASSERT_EQ(parse_address(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address_text(a), c.shown) << c.text;
        }
    }
    EXPECT_TRUE(same_station(addr("N0ABC-0"), addr("N0ABC", true)));
    EXPECT_FALSE(same_station(addr("N0ABC-1"), addr("N0ABC")));
}

TEST(Ax25Path, RepliesGoBackReversedWithHBitsClear)
{
    const std::vector<Address> heard = {addr("D1", true), addr("D2", true)};
    const std::vector<Address> back = reversed_path(heard);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[0], addr("D2"));
    EXPECT_EQ(back[1], addr("D1"));
    EXPECT_FALSE(back[0].flag || back[1].flag);
    const std::vector<Address> out = outgoing_path({addr("N0DIG", true), addr("WIDE1-1", true)});
    EXPECT_EQ(out, (std::vector<Address>{addr("N0DIG"), addr("WIDE1-1")}));
}

TEST(Ax25Path, WhichFramesAreALinks)
{
    const Address me = addr("N0BBS");
    const Address peer = addr("N0TEST-1");
    Frame f = make(FrameType::SABM, Role::command, true);
    EXPECT_TRUE(frame_for_station(f, me));
    EXPECT_TRUE(frame_for_link(f, me, peer));
    EXPECT_FALSE(frame_for_link(f, me, addr("N0TEST-2"))) << "another station";
    EXPECT_FALSE(frame_for_station(f, addr("N0BBS-1"))) << "another SSID of ours";
    f.digipeaters = {addr("D1", true), addr("D2")};
    EXPECT_FALSE(frame_for_station(f, me)) << "still on its way to D2";
    EXPECT_EQ(next_digipeater(f), 1U);
    f.digipeaters[1].flag = true;
    EXPECT_TRUE(frame_for_link(f, me, peer));
    EXPECT_TRUE(all_repeated(f));
    Frame own = make(FrameType::SABM, Role::command, true);
    own.source = me;
    EXPECT_FALSE(frame_for_station(own, me)) << "a copy of our own frame heard back";
}

TEST(Ax25Xid, DirewolfsParametersToTheByte)
{
    // Half duplex, REJ SREJ multi-SREJ modulo 128, I field 256 bytes, window 32,
    // ack timer 3000 ms, 10 retries: what Direwolf 1.6 sends after its SABME.
    const std::string bytes =
        from_hex("82 80 00 17 02 02 21 00 03 03 86 A8 22 06 02 08 00 08 01 20 09 02 0B B8 0A 01 0A");
    Xid x;
    x.classes = XID_BALANCED | XID_HALF_DUPLEX;
    x.functions = XID_ALWAYS | XID_REJ | XID_SREJ | XID_MULTI_SREJ | XID_MODULO_128;
    x.n1_rx_bits = 256 * 8;
    x.k_rx = 32;
    x.t1_ms = 3000;
    x.n2 = 10;
    EXPECT_EQ(to_hex(encode_xid(x)), to_hex(bytes));
    Xid back;
    ASSERT_TRUE(parse_xid(bytes, back));
    EXPECT_TRUE(back == x);
}

TEST(Ax25Xid, WhatParsingTakes)
{
    Xid x;
    EXPECT_TRUE(parse_xid("", x)) << "empty: all defaults";
    EXPECT_FALSE(x.functions.has_value());
    EXPECT_FALSE(parse_xid(from_hex("82 80 00 05 02 02 21"), x)) << "a length that runs over";
    EXPECT_FALSE(parse_xid(from_hex("83 80 00 00"), x)) << "another format";
    EXPECT_FALSE(parse_xid(from_hex("82 80 00 07 06 05 00 00 00 00 01"), x)) << "a value of five bytes";
    EXPECT_FALSE(parse_xid(from_hex("82 80 00 03 08 02 20"), x)) << "a parameter cut short";
    ASSERT_TRUE(parse_xid(from_hex("82 80 00 07 05 02 08 00 08 01 07"), x)) << "the Tx form is skipped";
    EXPECT_FALSE(x.n1_rx_bits.has_value());
    EXPECT_EQ(x.k_rx, 7U);
}

}  // namespace
