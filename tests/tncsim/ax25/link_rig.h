// One link of ours (N0ABC) on a made-up clock, and the peer (N0BBS) played by the
// test in the notation of link_notation.h: what the peer sends, what the user asks
// and the timers running out, one step at a time, with everything the link sends
// and says collected.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link_notation.h"

namespace ax25_notation {

inline Address station(const char* text)
{
    Address a;
    EXPECT_TRUE(parse_address(text, a)) << text;
    return a;
}

inline LinkSettings rig_settings()
{
    LinkSettings s;
    s.mycall = station("N0ABC");
    s.xid = false;
    return s;
}

struct LinkRig {
    explicit LinkRig(const LinkSettings& s = rig_settings()) : link(s) {}

    void collect()
    {
        LinkOutput out = link.take();
        for (Frame& f : out.frames) {
            EXPECT_TRUE(same_station(f.source, me)) << brief(f);
            EXPECT_TRUE(standard_role(f)) << "sent with the wrong C bits: " << brief(f);
            frames.push_back(std::move(f));
        }
        for (Indication& i : out.indications)
            said.push_back(std::move(i));
    }

    void clear()
    {
        frames.clear();
        said.clear();
    }

    void hear(const std::string& text)
    {
        link.receive(frame_from(text, peer, me, link.modulo()), now);
        collect();
    }

    void expire(const char* name, int64_t due)
    {
        ASSERT_GE(due, 0) << name << " is not running";
        now = std::max(now, due);
        link.advance(now);
        collect();
    }

    // One step: a frame from the peer, "T1" or "T3" (that timer runs out), "T1*n"
    // (n times), "connect", "disconnect", "send TEXT", "busy on", "busy off".
    void step(const std::string& what)
    {
        if (what.starts_with("T1") || what.starts_with("T3")) {
            const int times = what.size() > 3 && what[2] == '*' ? std::stoi(what.substr(3)) : 1;
            for (int n = 0; n < times; ++n)
                expire(what.substr(0, 2).c_str(), what[1] == '1' ? link.t1_due() : link.t3_due());
        } else if (what == "connect") {
            EXPECT_TRUE(link.connect(peer, via, now));
        } else if (what == "disconnect") {
            link.disconnect(now);
        } else if (what.starts_with("send ")) {
            link.send(what.substr(5), now);
        } else if (what == "busy on" || what == "busy off") {
            link.set_local_busy(what == "busy on", now);
        } else {
            hear(what);
            return;
        }
        collect();
    }

    // Steps separated by ';'.
    void steps(const std::string& list)
    {
        std::istringstream in(list);
        std::string one;
        while (std::getline(in, one, ';')) {
            while (!one.empty() && one.front() == ' ')
                one.erase(0, 1);
            if (!one.empty())
                step(one);
        }
    }

    std::string timers() const
    {
        std::string s;
        if (link.t1_due() >= 0)
            s += "T1";
        if (link.t3_due() >= 0)
            s += s.empty() ? "T3" : " T3";
        return s.empty() ? "none" : s;
    }

    Address me = station("N0ABC");
    Address peer = station("N0BBS");
    std::vector<Address> via;
    Link link;
    int64_t now = 1000;
    std::vector<Frame> frames;
    std::vector<Indication> said;
};

}  // namespace ax25_notation
