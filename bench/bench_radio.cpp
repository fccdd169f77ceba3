// What a link over the air moves, ours beside Direwolf's, on two Direwolf modems that
// hear each other with no sound card (tests/tncsim/radio/radio_rig.h: the air mixes
// and paces what they transmit, 1200 bit/s AFSK). Not a test: it prints figures.
//
// Two pairs of link layers in the same run, one after the other, each way of each on
// a rig of its own with the same seed of losses:
//   ours      tncsim --kiss on modem A's KISS port (our AX.25 link layer), driven as a
//             terminal drives a TNC (RFC 2217, converse mode), calling N0BBB-1, which
//             Direwolf's own connected-mode stack serves on modem B (an AGW client of
//             this program's);
//   direwolf  Direwolf's stack on both: an AGW client on modem A calling the same
//             N0BBB-1 on B.
// Each pair connects, moves --kb KB from A to B (frames of 128 bytes: the TNC's
// PACLEN; the AGW side hands Direwolf 128-byte frames) and clears the link; then, on a
// fresh rig, the same from B to A. Goodput is the bytes over the time from the first byte handed to
// the sender until the last has reached the receiver's client. Two conditions: clean,
// and one in which every modem misses --loss bursts of audio in a hundred (seeded,
// each listener apart: windows of data are lost as well as acknowledgements). The
// rows give the bursts each end missed while the transfer ran and the frames the
// sending modem transmitted, from the air's and Direwolf's logs.
//
// Then the cost of a link left idle: our link up to N0BBB-1 with nothing to send,
// tncsim's wake-ups (voluntary context switches) over --idle-seconds, when nothing is
// due but T3 (CHECK, 300 s).
//
//   bench_radio [--kb K] [--loss PERCENT] [--seed N] [--conditions clean,lossy]
//               [--pairs ours,direwolf] [--ways ab,ba] [--idle-seconds S] [--timeout S]
//               [--logs DIR]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agw_frame.h"
#include "bench_support.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "radio/radio_rig.h"
#include "tncsim_harness.h"

namespace {

using radio_test::RadioRig;
using radio_test::RigSetup;

constexpr std::size_t FRAME = 128;  // the TNC's PACLEN, and each AGW data frame
constexpr int AIR_MS = 60000;       // a connect or a disconnect over the air

struct Options {
    std::size_t kb = 16;
    int loss = 20;
    uint32_t seed = 17;
    bool clean = true;
    bool lossy = true;
    bool ours = true;
    bool direwolf = true;
    bool ab = true;  // the ways: from A to B, from B to A
    bool ba = true;
    double idle_seconds = 30;
    int timeout_s = 900;
    std::string logs;  // a directory for each pair's logs
};

// One end of a link as this program holds it: a client of the station's link layer.
class End {
public:
    virtual ~End() = default;
    virtual const std::string& call() const = 0;
    // Asks for the link to `peer`; true once it is up.
    virtual bool connect(const std::string& peer) = 0;
    // Waits until the far end's connect has come through.
    virtual bool wait_connected() = 0;
    virtual void send(const std::string& data) = 0;
    // Reads what has arrived, waiting at most `ms` for it.
    virtual void pump(int ms) = 0;
    // What the link has delivered since the last take_received().
    virtual std::size_t received() const = 0;
    virtual std::string take_received() = 0;
    virtual bool disconnect() = 0;
    virtual bool wait_disconnected() = 0;
};

// tncsim in front of the station's radio: an RFC 2217 client in converse mode that
// passes every byte (ECHO, AUTOLF, XFLOW and MONITOR off), with a buffer that holds a
// whole transfer.
class TncEnd : public End {
public:
    TncEnd(std::string call, const std::vector<std::string>& radio) : call_(std::move(call))
    {
        std::vector<std::string> args{"--no-pace", "--buffer", "65536", "--mycall", call_};
        args.insert(args.end(), radio.begin(), radio.end());
        sim_ = std::make_unique<tncsim_test::Sim>(args);
        if (sim_->port() <= 0)
            return;
        client_.connect(sim_->port());
        client_.start_rfc2217();
        if (!client_.wait_for("cmd:"))
            return;
        client_.send("\x03"
                     "echo off\rautolf off\rmonitor off\rxflow off\r");
        ok_ = client_.wait_for("XFLOW was ON\rcmd:");
    }

    bool ok() const { return ok_; }
    pid_t pid() const { return sim_->pid(); }
    std::string stderr_text() const { return sim_->stderr_text(); }
    const std::string& call() const override { return call_; }
    bool connect(const std::string& peer) override
    {
        client_.send("c " + peer + "\r");
        return client_.wait_for("*** CONNECTED to " + peer + "\r", AIR_MS);
    }
    bool wait_connected() override { return client_.wait_for("*** CONNECTED to ", AIR_MS); }
    void send(const std::string& data) override { client_.send(data); }
    void pump(int ms) override { client_.read_for(ms); }
    std::size_t received() const override { return client_.rest().size(); }
    std::string take_received() override
    {
        std::string r = client_.rest();
        client_.wait_for(r, 0);
        return r;
    }
    bool disconnect() override
    {
        client_.send("\x03");
        if (!client_.wait_for("cmd:"))
            return false;
        client_.send("d\r");
        return wait_disconnected();
    }
    bool wait_disconnected() override { return client_.wait_for("*** DISCONNECTED\r", AIR_MS); }

private:
    std::string call_;
    std::unique_ptr<tncsim_test::Sim> sim_;
    tncsim_test::Client client_;
    bool ok_ = false;
};

// A client of Direwolf's own stack on its AGW port: the call registered once, data
// handed over in frames of FRAME bytes, all at once (Direwolf queues them and sends
// them as its window allows).
class AgwEnd : public End {
public:
    AgwEnd(std::string call, int port) : call_(std::move(call))
    {
        fd_ = connect_loopback(static_cast<uint16_t>(port));
        if (!fd_)
            return;
        set_no_delay(fd_.get());
        put(agw_frame('X', call_, {}));
        ok_ = wait([&] { return registered_; }, 5000);
    }

    bool ok() const { return ok_; }
    const std::string& call() const override { return call_; }
    bool connect(const std::string& peer) override
    {
        peer_ = peer;
        put(agw_frame('C', call_, peer_));
        return wait_connected();
    }
    bool wait_connected() override
    {
        return wait([&] { return connected_; }, AIR_MS);
    }
    void send(const std::string& data) override
    {
        std::string out;
        for (std::size_t at = 0; at < data.size(); at += FRAME)
            out += agw_encode(agw_frame('D', call_, peer_, data.substr(at, FRAME), AGW_PID_TEXT));
        bench::write_all(fd_.get(), out.data(), out.size());
    }
    void pump(int ms) override
    {
        char buffer[65536];
        const ssize_t n = bench::read_within(fd_.get(), buffer, sizeof buffer, ms);
        if (n <= 0)
            return;
        std::vector<AgwFrame> frames;
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames);
        for (const AgwFrame& f : frames) {
            if (f.kind == 'X')
                registered_ = true;
            else if (f.kind == 'C' && f.data.find("CONNECTED") != std::string::npos) {
                connected_ = true;
                peer_ = f.call_from == call_ ? f.call_to : f.call_from;
            } else if (f.kind == 'd')
                connected_ = false;
            else if (f.kind == 'D')
                data_ += f.data;
        }
    }
    std::size_t received() const override { return data_.size(); }
    std::string take_received() override { return std::exchange(data_, {}); }
    bool disconnect() override
    {
        put(agw_frame('d', call_, peer_));
        return wait_disconnected();
    }
    bool wait_disconnected() override
    {
        return wait([&] { return !connected_; }, AIR_MS);
    }

private:
    void put(const AgwFrame& f)
    {
        const std::string bytes = agw_encode(f);
        bench::write_all(fd_.get(), bytes.data(), bytes.size());
    }
    bool wait(const std::function<bool()>& done, int ms)
    {
        const auto t0 = bench::Clock::now();
        while (!done()) {
            if (bench::seconds_since(t0) * 1000 > ms)
                return false;
            pump(50);
        }
        return true;
    }

    std::string call_;
    std::string peer_;
    Fd fd_;
    AgwDecoder decoder_;
    std::string data_;
    bool ok_ = false;
    bool registered_ = false;
    bool connected_ = false;
};

// Printable text with no line end (a CR would end a TNC's frame early), different
// from one frame to the next so that a frame duplicated or out of order shows.
std::string payload(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        char frame[FRAME + 1];
        std::snprintf(frame, sizeof frame, "%06zu ", i);
        std::string f(frame);
        while (f.size() < FRAME)
            f.push_back(static_cast<char>('A' + (f.size() + i) % 26));
        text += f.substr(0, std::min(FRAME, bytes - text.size()));
    }
    return text;
}

// How often each modem missed a burst of the other's, as the air's log says it.
struct Losses {
    std::size_t to_receiver = 0;  // the sender's transmissions (its data)
    std::size_t to_sender = 0;    // the receiver's (its acknowledgements)
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The I frames modem `i` transmitted from its log's line `from` on ("[0L" and "[0H" are
// Direwolf's transmissions).
int i_frames_sent(const RadioRig& rig, std::size_t i, std::size_t from)
{
    const std::vector<std::string> log = lines(rig.log(i));
    int n = 0;
    for (std::size_t k = from; k < log.size(); ++k)
        if ((log[k].find("[0L ") != std::string::npos || log[k].find("[0H ") != std::string::npos) &&
            log[k].find("(I cmd") != std::string::npos)
            ++n;
    return n;
}

struct Transfer {
    std::string pair;
    std::string direction;
    bool ok = false;
    std::size_t bytes = 0;
    double seconds = 0;
    Losses lost;
    int frames_sent = 0;
    double rate() const { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0; }
};

// `text` from `from` to `to`, timed; `from_modem`, `to_modem` are the rig's station
// numbers (0 A, 1 B).
Transfer transfer(const RadioRig& rig, End& from, End& to, const std::string& text, std::size_t from_modem,
                  std::size_t to_modem, int timeout_s)
{
    Transfer t;
    const Losses before{rig.bursts_lost_from(from_modem), rig.bursts_lost_from(to_modem)};
    const std::size_t log_from = lines(rig.log(from_modem)).size();
    to.take_received();
    const auto t0 = bench::Clock::now();
    from.send(text);
    std::string got;
    while (got.size() < text.size() && bench::seconds_since(t0) < timeout_s) {
        from.pump(0);
        to.pump(100);
        if (to.received() > 0)
            got += to.take_received();
    }
    t.seconds = bench::seconds_since(t0);
    t.bytes = std::min(got.size(), text.size());
    t.ok = got == text;
    t.lost = {rig.bursts_lost_from(from_modem) - before.to_receiver, rig.bursts_lost_from(to_modem) - before.to_sender};
    t.frames_sent = i_frames_sent(rig, from_modem, log_from);
    if (!t.ok)
        std::printf("  the transfer %s: %zu of %zu bytes in %.0f s\n",
                    got.size() < text.size() ? "did not finish" : "arrived changed", got.size(), text.size(),
                    t.seconds);
    return t;
}

// Lets the last acknowledgements of a transfer go before the next one is timed.
void quiet(End& a, End& b, int ms)
{
    const auto t0 = bench::Clock::now();
    while (bench::seconds_since(t0) * 1000 < ms) {
        a.pump(0);
        b.pump(50);
    }
}

// One pair: A calls B, --kb one way (0 from A to B, 1 from B to A), A clears.
bool run_pair(const RadioRig& rig, const std::string& pair, End& a, End& b, int way, const Options& o,
              std::vector<Transfer>& out)
{
    std::printf("%s: %s calls %s\n", pair.c_str(), a.call().c_str(), b.call().c_str());
    std::fflush(stdout);
    if (!a.connect(b.call()) || !b.wait_connected()) {
        std::printf("  no link came up\n");
        return false;
    }
    const std::string text = payload(o.kb * 1024);
    quiet(a, b, 3000);
    End& from = way == 0 ? a : b;
    End& to = way == 0 ? b : a;
    Transfer t = transfer(rig, from, to, text, way == 0 ? 0 : 1, way == 0 ? 1 : 0, o.timeout_s);
    t.pair = pair;
    t.direction = way == 0 ? "A to B" : "B to A";
    std::printf("  %s: %zu bytes in %.1f s, %.1f B/s; bursts lost to the receiver %zu, to the sender %zu; "
                "%d I frames sent for %zu\n",
                t.direction.c_str(), t.bytes, t.seconds, t.rate(), t.lost.to_receiver, t.lost.to_sender, t.frames_sent,
                text.size() / FRAME);
    std::fflush(stdout);
    out.push_back(t);
    if (!t.ok)
        return false;
    quiet(a, b, 3000);
    if (!a.disconnect() || !b.wait_disconnected())
        std::printf("  the link did not clear cleanly\n");
    return true;
}

// Our link up and idle: tncsim's wake-ups while nothing is due but T3.
void idle(TncEnd& ours, AgwEnd& b, double seconds)
{
    if (!ours.connect(b.call()) || !b.wait_connected()) {
        std::printf("idle: no link came up\n");
        return;
    }
    ours.send("hello\r");
    quiet(ours, b, 8000);  // the frame, its acknowledgement, and the air quiet
    const bench::Rates r = bench::idle_rates({ours.pid()}, seconds);
    std::printf("idle: our link up to %s, nothing due but T3: tncsim woke %.0f times in %.0f s (%.2f a second), "
                "CPU %.3f %% of a core\n",
                b.call().c_str(), r.wakes_per_s * seconds, seconds, r.wakes_per_s, r.cpu_percent);
    ours.disconnect();
    b.wait_disconnected();
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--kb")
            o.kb = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--loss")
            o.loss = std::atoi(v.c_str());
        else if (a == "--seed")
            o.seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--idle-seconds")
            o.idle_seconds = std::atof(v.c_str());
        else if (a == "--logs")
            o.logs = v;
        else if (a == "--timeout")
            o.timeout_s = std::atoi(v.c_str());
        else if (a == "--conditions") {
            o.clean = v.find("clean") != std::string::npos;
            o.lossy = v.find("lossy") != std::string::npos;
        } else if (a == "--ways") {
            o.ab = v.find("ab") != std::string::npos;
            o.ba = v.find("ba") != std::string::npos;
        } else if (a == "--pairs") {
            o.ours = v.find("ours") != std::string::npos;
            o.direwolf = v.find("direwolf") != std::string::npos;
        } else
            return false;
    }
    return o.kb > 0 && o.loss >= 0 && o.loss <= 100;
}

// One pair and one way on a rig of its own, so that both pairs meet the same losses,
// burst for burst, as long as they transmit alike. False when something failed.
bool run_on_rig(const std::string& pair, int loss, int way, const Options& o, std::vector<Transfer>& all)
{
    RigSetup setup;
    setup.loss_percent = loss;
    setup.seed = o.seed;
    setup.retry = 10;
    RadioRig rig(setup);
    if (!rig.ready()) {
        std::printf("the rig did not start:\n%s\n", rig.logs().c_str());
        return false;
    }
    AgwEnd b("N0BBB-1", rig.b().agw_port);
    if (!b.ok()) {
        std::printf("no AGW client on modem B\n");
        return false;
    }
    const std::string name = pair + (loss == 0 ? "/clean" : "/lossy");
    bool ok = true;
    if (pair == "ours") {
        TncEnd a("N0AAA-1", {"--kiss", rig.kiss(rig.a())});
        ok = a.ok() && run_pair(rig, name, a, b, way, o, all);
        if (!ok)
            std::printf("%s\n", a.stderr_text().c_str());
        else if (loss == 0 && way == 1 && o.idle_seconds > 0)
            idle(a, b, o.idle_seconds);
    } else {
        AgwEnd a("N0AAA-2", rig.a().agw_port);
        ok = a.ok() && run_pair(rig, name, a, b, way, o, all);
    }
    if (!o.logs.empty())
        write_file(o.logs + "/" + pair + (loss == 0 ? "-clean-" : "-lossy-") + (way == 0 ? "ab" : "ba") + ".log",
                   rig.logs());
    return ok;
}

// The table of both pairs: B/s of each and ours over Direwolf's.
void summary(const std::vector<Transfer>& all)
{
    std::printf("\n| condition | direction | ours (B/s) | Direwolf (B/s) | ratio |\n|---|---|---|---|---|\n");
    auto find = [&](const std::string& pair, const char* direction) -> const Transfer* {
        for (const Transfer& t : all)
            if (t.pair == pair && t.direction == direction)
                return &t;
        return nullptr;
    };
    for (const std::string condition : {"clean", "lossy"})
        for (const char* direction : {"A to B", "B to A"}) {
            const Transfer* ours = find("ours/" + condition, direction);
            const Transfer* dw = find("direwolf/" + condition, direction);
            if (ours == nullptr && dw == nullptr)
                continue;
            char ratio[32] = "-";
            if (ours != nullptr && dw != nullptr && dw->rate() > 0)
                std::snprintf(ratio, sizeof ratio, "%.2f", ours->rate() / dw->rate());
            std::printf("| %s | %s | %.1f | %.1f | %s |\n", condition.c_str(), direction,
                        ours != nullptr ? ours->rate() : 0.0, dw != nullptr ? dw->rate() : 0.0, ratio);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_radio [--kb K] [--loss PERCENT] [--seed N] [--conditions clean,lossy]\n"
                     "                   [--pairs ours,direwolf] [--ways ab,ba] [--idle-seconds S] [--timeout S]\n"
                     "                   [--logs DIR]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!radio_test::direwolf_available()) {
        std::fprintf(stderr, "bench_radio: needs direwolf (apt-get install direwolf)\n");
        return 2;
    }
    std::printf("%zu KB each way in %zu-byte frames at 1200 bit/s (150 B/s on the air)\n", o.kb, FRAME);
    std::vector<Transfer> all;
    bool failed = false;
    std::vector<int> conditions;
    if (o.clean)
        conditions.push_back(0);
    if (o.lossy && o.loss > 0)
        conditions.push_back(o.loss);
    for (int loss : conditions) {
        std::printf("\n== %s ==\n",
                    loss == 0 ? "clean"
                              : (std::to_string(loss) + " % of bursts lost, seed " + std::to_string(o.seed)).c_str());
        for (int way = 0; way < 2; ++way) {
            if (!(way == 0 ? o.ab : o.ba))
                continue;
            if (o.ours && !run_on_rig("ours", loss, way, o, all))
                failed = true;
            if (o.direwolf && !run_on_rig("direwolf", loss, way, o, all))
                failed = true;
        }
    }
    summary(all);
    return failed ? 1 : 0;
}
