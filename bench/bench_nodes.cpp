// Several nodes' links on one radio: tncsim --nodes on modem A's KISS port (our own
// link layer, one link a node, one transmit queue taken in turn), each node calling a
// station of its own that Direwolf's connected-mode stack serves on modem B (tncsim
// --nodes --agw there, N0BBB-1, N0BBB-2, ...), on the radio tests' rig of two Direwolf
// modems with no sound card (tests/tncsim/radio/radio_rig.h, 1200 bit/s AFSK). Not a
// test: it prints figures.
//
//   one link    node 1 alone moves --kb KB to N0BBB-1;
//   shared      --links nodes at once, each --kb KB to its own station: the goodput of
//               the channel in all (every byte over the time until the last has
//               arrived), beside one link's; and how the channel is shared while all
//               have data: each link's bytes by the time the first link is done,
//               against a fair share (a quarter of all, with four);
//   idle        a server of 16 TNCs, each with a client and no link: its wake-ups
//               (voluntary context switches) over --idle-seconds.
// Goodput is the bytes over the time from the first byte handed to the senders until
// the last has reached the receivers' clients, in frames of 128 bytes (PACLEN).
//
//   bench_nodes [--kb K] [--links N] [--idle-seconds S] [--parts one,shared,idle]
//               [--logs on]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "radio/radio_rig.h"
#include "tncsim_harness.h"

namespace {

using radio_test::RadioRig;
using radio_test::RigSetup;
using namespace bench;

constexpr int AIR_MS = 60000;  // a connect or a disconnect over the air

struct Options {
    std::size_t kb = 4;
    std::size_t links = 4;
    double idle_seconds = 30;
    bool one = true;
    bool shared = true;
    bool idle = true;
    bool logs = false;  // the modems' logs after the runs, to see who sent what when
};

// A tncsim of `nodes` TNCs and a client on each, passing every byte (ECHO, AUTOLF,
// XFLOW and MONITOR off), each with a buffer that holds a whole transfer and the
// callsign PREFIX-1, PREFIX-2, ...
class Station {
public:
    Station(std::size_t nodes, const std::string& prefix, const std::vector<std::string>& radio)
    {
        std::vector<std::string> args{"--no-pace", "--buffer", "65536", "--nodes", std::to_string(nodes)};
        args.insert(args.end(), radio.begin(), radio.end());
        sim_ = std::make_unique<tncsim_test::Sim>(args);
        if (sim_->port() <= 0)
            return;
        for (std::size_t i = 0; i < nodes; ++i) {
            auto c = std::make_unique<tncsim_test::Client>(sim_->port() + static_cast<int>(i));
            c->start_rfc2217();
            if (!c->wait_for("cmd:"))
                return;
            calls_.push_back(prefix + "-" + std::to_string(i + 1));
            c->send("\x03mycall " + calls_.back() + "\recho off\rautolf off\rmonitor off\rxflow off\r");
            if (!c->wait_for("XFLOW was ON\rcmd:"))
                return;
            clients_.push_back(std::move(c));
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    pid_t pid() const { return sim_->pid(); }
    tncsim_test::Client& client(std::size_t i) { return *clients_.at(i); }
    const std::string& call(std::size_t i) const { return calls_.at(i); }

private:
    std::unique_ptr<tncsim_test::Sim> sim_;
    std::vector<std::unique_ptr<tncsim_test::Client>> clients_;
    std::vector<std::string> calls_;
    bool ok_ = false;
};

// `bytes` of numbered lines of 128 bytes, so that each line is one frame.
std::string transfer(std::size_t bytes, std::size_t link)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        char head[64];
        std::snprintf(head, sizeof head, "link %zu line %06zu ", link, i);
        std::string line = head;
        line.resize(127, '.');
        text += line + "\r";
    }
    return text;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    std::size_t bytes = 0;
    std::vector<std::size_t> at_first_done;  // each link's bytes when the first was complete
    double rate() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
};

// Links 0 .. n-1 of `a` call the stations of `b` of the same number; true once all
// are up.
bool connect_all(Station& a, Station& b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        a.client(i).send("c " + b.call(i) + "\r");
    for (std::size_t i = 0; i < n; ++i) {
        if (!a.client(i).wait_for("*** CONNECTED to " + b.call(i) + "\r", AIR_MS) ||
            !b.client(i).wait_for("*** CONNECTED to " + a.call(i) + "\r", AIR_MS)) {
            std::printf("  link %zu did not come up\n", i + 1);
            return false;
        }
    }
    return true;
}

void clear_all(Station& a, Station& b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        b.client(i).wait_for(b.client(i).rest(), 0);
        a.client(i).send("\x03");
        a.client(i).wait_for("cmd:");
        a.client(i).send("d\r");
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!a.client(i).wait_for("*** DISCONNECTED\r", AIR_MS))
            std::printf("  link %zu did not clear\n", i + 1);
}

// Each link's bytes that `b` has had, at most its text's.
std::vector<std::size_t> arrived(Station& b, const std::vector<std::string>& texts)
{
    std::vector<std::size_t> got;
    for (std::size_t j = 0; j < texts.size(); ++j)
        got.push_back(std::min(b.client(j).rest().size(), texts[j].size()));
    return got;
}

// Reads what `b`'s clients get until each has its text or `deadline` passes: which
// have; `at_first_done` what each had when the first was done.
std::vector<bool> wait_all(Station& b, const std::vector<std::string>& texts, Clock::time_point deadline,
                           std::vector<std::size_t>& at_first_done)
{
    std::vector<bool> done(texts.size(), false);
    std::size_t left = texts.size();
    while (left > 0 && Clock::now() < deadline) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (done[i])
                continue;
            b.client(i).read_for(20);
            done[i] = b.client(i).rest().size() >= texts[i].size();
            left -= done[i] ? 1 : 0;
            if (done[i] && at_first_done.empty())
                at_first_done = arrived(b, texts);
        }
    }
    return done;
}

// Links 0 .. n-1 of `a` call the stations of `b` of the same number, move `kb` KB
// each at once, and clear.
Run links_at_once(Station& a, Station& b, std::size_t n, std::size_t kb)
{
    Run r;
    if (!connect_all(a, b, n))
        return r;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i)
        texts.push_back(transfer(kb * 1024, i + 1));
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i)
        a.client(i).send(texts[i]);
    const std::vector<bool> done =
        wait_all(b, texts, t0 + std::chrono::seconds(60 + static_cast<int>(kb * n) * 20), r.at_first_done);
    const std::size_t left = static_cast<std::size_t>(std::count(done.begin(), done.end(), false));
    r.seconds = seconds_since(t0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool whole = b.client(i).rest() == texts[i];
        r.bytes += whole ? texts[i].size() : 0;
        if (!whole)
            std::printf("  link %zu: %zu of %zu bytes arrived%s\n", i + 1, b.client(i).rest().size(), texts[i].size(),
                        done[i] ? ", not byte-exact" : "");
    }
    r.ok = left == 0 && r.bytes == kb * 1024 * n;
    clear_all(a, b, n);
    return r;
}

// Each link's bytes when the first was done, against a fair share; the lowest share.
double shares(const Run& shared)
{
    std::size_t sum = 0;
    for (const std::size_t b_i : shared.at_first_done)
        sum += b_i;
    const double fair =
        static_cast<double>(sum) / static_cast<double>(std::max<std::size_t>(1, shared.at_first_done.size()));
    double lowest = 0;
    for (std::size_t i = 0; i < shared.at_first_done.size(); ++i) {
        const double share = fair > 0 ? static_cast<double>(shared.at_first_done[i]) / fair : 0;
        lowest = i == 0 ? share : std::min(lowest, share);
        std::printf("  link %zu: %zu bytes when the first link was done, %.2f of a fair share\n", i + 1,
                    shared.at_first_done[i], share);
    }
    return lowest;
}

void idle_nodes(RadioRig& rig, double seconds)
{
    Station a(16, "N0IDL", {"--kiss", rig.kiss(rig.a())});
    if (!a.ok()) {
        std::printf("idle: the server of 16 TNCs did not start\n");
        return;
    }
    const Usage before = usage({a.pid()});
    ::usleep(static_cast<useconds_t>(seconds * 1e6));
    const Usage after = usage({a.pid()});
    const Rates r = rates(before, after);
    std::printf("idle: 16 TNCs, a client on each, no link: tncsim woke %lld times in %.0f s (%.2f a second), "
                "%.3f %% of a core\n",
                after.wakes - before.wakes, seconds, r.wakes_per_s, r.cpu_percent);
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--logs" && value == "on")
            o.logs = true;
        else if (arg == "--kb")
            o.kb = std::strtoul(value.c_str(), nullptr, 10);
        else if (arg == "--links")
            o.links = std::strtoul(value.c_str(), nullptr, 10);
        else if (arg == "--idle-seconds")
            o.idle_seconds = std::atof(value.c_str());
        else if (arg == "--parts") {
            o.one = value.find("one") != std::string::npos;
            o.shared = value.find("shared") != std::string::npos;
            o.idle = value.find("idle") != std::string::npos;
        } else
            return false;
    }
    return o.kb > 0 && o.links >= 1 && o.links <= 16;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_nodes [--kb K] [--links N] [--idle-seconds S] [--parts one,shared,idle] "
                             "[--logs on]\n");
        return 2;
    }
    if (!radio_test::direwolf_available()) {
        std::fprintf(stderr, "bench_nodes: needs direwolf (apt-get install direwolf)\n");
        return 1;
    }
    std::printf("%zu KB a link in 128-byte frames at 1200 bit/s (150 B/s on the air)\n", o.kb);
    RadioRig rig(RigSetup{});
    if (!rig.ready()) {
        std::printf("the rig did not start:\n%s\n", rig.logs().c_str());
        return 1;
    }
    Run one;
    Run shared;
    {
        Station a(o.links, "N0AAA", {"--kiss", rig.kiss(rig.a())});
        Station b(o.links, "N0BBB", {"--agw", rig.agw(rig.b())});
        if (!a.ok() || !b.ok()) {
            std::printf("the stations' tncsim did not start\n");
            return 1;
        }
        if (o.one) {
            one = links_at_once(a, b, 1, o.kb);
            std::printf("one link: %zu bytes in %.1f s, %.1f B/s%s\n", one.bytes, one.seconds, one.rate(),
                        one.ok ? "" : " (incomplete)");
        }
        if (o.shared) {
            shared = links_at_once(a, b, o.links, o.kb);
            std::printf("%zu links at once: %zu bytes in %.1f s, %.1f B/s in all%s\n", o.links, shared.bytes,
                        shared.seconds, shared.rate(), shared.ok ? "" : " (incomplete)");
            const double lowest = shares(shared);
            if (o.one && one.rate() > 0)
                std::printf("goodput in all %.2f of one link alone; the lowest share %.2f of a fair one\n",
                            shared.rate() / one.rate(), lowest);
        }
    }
    if (o.logs)
        std::printf("%s\n", rig.logs().c_str());
    if (o.idle)
        idle_nodes(rig, o.idle_seconds);
    return 0;
}
