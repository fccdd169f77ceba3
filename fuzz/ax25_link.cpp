// One AX.25 link of ours (N0ABC) against a peer (N0BBS) that sends anything, with
// the user's requests and time passing at random. What must hold: nothing crashes;
// V(S), V(R) and V(A) stay below the modulo, and V(A) to V(S) is no more than the
// largest window of the modulo; RC never passes N2; what waits to be sent or
// acknowledged stays within the queue's limit and the frames kept beyond a gap
// within the SREJ window (none on a modulo-8 link); every frame sent is from our
// call, over a path with its H bits clear, with the C bits the standard gives its
// type, an I frame no longer than PACLEN, and decodes back to itself; no timer is
// left due after advance(); a frame of another station changes nothing; each step
// sends a bounded number of frames.
//
// Input: seven bytes of settings (version, SREJ, XID and accepting; MAXFRAME;
// EMAXFRAME; PACLEN; RETRY; the acknowledgement delay; the queue's limit), then
// steps, each a byte saying what and the bytes it takes: time passing, the next
// timer, a frame of the peer made of fields, a frame of the peer's raw bytes after
// the addresses, connect, disconnect, data, local busy, a frame of another
// station, new settings.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/link.h"
#include "ax25/path.h"
#include "fuzz_input.h"

namespace {

using namespace ax25;

const Address ME{"N0ABC"};
const Address PEER{"N0BBS"};

LinkSettings settings_from(FuzzInput& in)
{
    LinkSettings s;
    s.mycall = ME;
    const uint8_t flags = in.byte();
    s.version = (flags & 1) != 0 ? Version::v22 : Version::v20;
    s.srej = (flags & 2) != 0;
    s.xid = (flags & 4) != 0;
    s.accept = (flags & 8) == 0;
    s.maxframe = 1 + in.byte() % 7;
    s.emaxframe = 1 + in.byte() % 63;
    s.paclen = 1 + in.byte();
    s.retry = in.byte() % 16;
    s.resptime_ms = 10 * static_cast<int64_t>(in.byte() % 64);
    s.queue_limit = 64 * (1 + static_cast<std::size_t>(in.byte()));
    s.frack_ms = 3000;
    s.check_ms = 60000;
    return s;
}

std::vector<Address> via_from(FuzzInput& in, bool repeated)
{
    std::vector<Address> via;
    const std::size_t n = in.below_or(3);
    for (std::size_t i = 0; i < n; ++i) {
        std::string call = "D";  // appended: "D" + std::string is a -Wrestrict false alarm of GCC 12 -O3
        call += std::to_string(i + 1);
        via.push_back(Address{call, 0, repeated});
    }
    return via;
}

// A frame from `from` to `to` of fields from the input, as the air would bring it:
// encoded, and decoded as the link's modulo says.
void hear(Link& link, FuzzInput& in, const Address& from, const Address& to, bool raw, int64_t now)
{
    Frame f;
    f.destination = to;
    f.source = from;
    f.digipeaters = via_from(in, (in.byte() & 1) == 0);
    const uint8_t bits = in.byte();
    set_role(f, static_cast<Role>(bits % 3));
    std::string bytes;
    if (raw) {
        bytes = encode(f).substr(0, (2 + f.digipeaters.size()) * ADDRESS_SIZE);
        bytes += in.take(in.below_or(40));
    } else {
        f.type = static_cast<FrameType>(in.below_or(FRAME_TYPES - 1));
        f.pf = (bits & 4) != 0;
        f.modulo = (bits & 8) != 0 ? Modulo::mod128 : Modulo::mod8;
        f.nr = in.byte();
        f.ns = in.byte();
        f.info = std::string(in.take(in.below_or(24)));
        bytes = encode(f);
    }
    Frame heard;
    const DecodeError e = decode(bytes, link.modulo(), heard);
    if (e == DecodeError::none)
        link.receive(heard, now);
    else if (addresses_read(e))
        link.receive_invalid(heard, e, now);
}

// The most each setting has been: what was queued or counted under it may outlast a
// smaller one.
struct Most {
    std::size_t paclen = 0;
    std::size_t queue_limit = 0;
    int retry = 0;
    void take(const LinkSettings& s)
    {
        paclen = std::max(paclen, s.paclen);
        queue_limit = std::max(queue_limit, s.queue_limit);
        retry = std::max(retry, s.retry);
    }
};

void check_sent(const std::vector<Frame>& frames, const Most& most)
{
    FUZZ_REQUIRE(frames.size() <= 2 * 128 + 8, "a step sent " + std::to_string(frames.size()) + " frames");
    for (const Frame& f : frames) {
        FUZZ_REQUIRE(same_station(f.source, ME), "a frame from another call than ours");
        FUZZ_REQUIRE(standard_role(f), std::string("the wrong C bits on ") + frame_name(f.type));
        FUZZ_REQUIRE(f.digipeaters.size() <= MAX_DIGIPEATERS, "too many digipeaters");
        for (const Address& d : f.digipeaters)
            FUZZ_REQUIRE(!d.flag, "a frame sent with an H bit set");
        if (f.type == FrameType::I)
            FUZZ_REQUIRE(f.info.size() <= most.paclen, "an I frame over PACLEN");
        Frame back;
        FUZZ_REQUIRE(decode(encode(f), f.modulo, back) == DecodeError::none && back == f,
                     std::string("a frame sent does not decode to itself: ") + frame_name(f.type));
    }
}

void check_link(const Link& link, int64_t now, const Most& most)
{
    const int m = modulus(link.modulo());
    FUZZ_REQUIRE(link.vs() >= 0 && link.vs() < m && link.vr() >= 0 && link.vr() < m && link.va() >= 0 && link.va() < m,
                 "a sequence variable out of its range");
    const int outstanding = ((link.vs() - link.va()) % m + m) % m;
    FUZZ_REQUIRE(outstanding <= (m == 8 ? 7 : 63),
                 "V(A) to V(S) wider than any window: " + std::to_string(outstanding));
    FUZZ_REQUIRE(link.retries() <= most.retry, "RC past N2");
    FUZZ_REQUIRE(link.unsent() + link.unacknowledged() <= most.queue_limit, "the queue past its limit");
    FUZZ_REQUIRE(link.held() <= (m == 8 ? 0U : 63U), "more frames kept than the SREJ window");
    FUZZ_REQUIRE(link.next_event() < 0 || link.next_event() > now, "a timer left due");
    if (link.state() == State::disconnected)
        FUZZ_REQUIRE(link.next_event() < 0 && link.unsent() == 0 && link.unacknowledged() == 0,
                     "a link down with timers or data");
}

struct Snapshot {
    State state;
    int vs, vr, va, rc;
    std::size_t unsent, unacknowledged;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Link& l)
{
    return {l.state(), l.vs(), l.vr(), l.va(), l.retries(), l.unsent(), l.unacknowledged()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Most most;
    const LinkSettings first = settings_from(in);
    most.take(first);
    Link link(first);
    int64_t now = 0;
    bool busy = false;
    while (!in.empty()) {
        switch (in.byte() % 10) {
        case 0:
            now += 50 * static_cast<int64_t>(in.byte());
            link.advance(now);
            break;
        case 1:
            if (link.next_event() >= 0) {
                now = link.next_event();
                link.advance(now);
            }
            break;
        case 2: hear(link, in, PEER, ME, false, now); break;
        case 3: hear(link, in, PEER, ME, true, now); break;
        case 4: link.connect(PEER, via_from(in, false), now); break;
        case 5: link.disconnect(now); break;
        case 6: link.send(std::string(8 * static_cast<std::size_t>(in.byte()), 'd'), now); break;
        case 7:
            busy = !busy;
            link.set_local_busy(busy, now);
            break;
        case 8: {
            // Another SSID of ours, another station, or still on its way to a digipeater.
            (void)link.take();
            const Snapshot before = snapshot(link);
            const uint8_t which = in.byte() % 3;
            const Address other_ssid{"N0ABC", 1};
            const Address other{"N0XYZ"};
            if (which == 0) {
                hear(link, in, PEER, other_ssid, false, now);
            } else if (which == 1 && link.state() != State::disconnected) {
                hear(link, in, other, ME, false, now);
            } else {
                Frame f;
                f.destination = ME;
                f.source = PEER;
                f.digipeaters = {Address{"D1"}};
                f.type = FrameType::DISC;
                f.pf = true;
                set_role(f, Role::command);
                link.receive(f, now);
            }
            const LinkOutput out = link.take();
            FUZZ_REQUIRE(out.frames.empty() && out.indications.empty(), "a frame of another station was answered");
            FUZZ_REQUIRE(snapshot(link) == before, "a frame of another station changed the link");
            check_link(link, now, most);
            continue;
        }
        case 9: {
            const LinkSettings s = settings_from(in);
            most.take(s);
            link.configure(s);
            break;
        }
        default: break;
        }
        const LinkOutput out = link.take();
        check_sent(out.frames, most);
        check_link(link, now, most);
    }
    return 0;
}
