// The table of ports: what the port map (FOSSIL_COMn, or what the door file named)
// makes of each FOSSIL port, the line of each port that is open, the watchdog's look
// at the lines it watches, and the lines that died being had again, each step a line
// event for the program. The times are the driver's, handed in.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/wait.h"
#include "platform/lines/line.h"
#include "platform/lines/line_source.h"
#include "platform/lines/revival.h"
#include "platform/port_map.h"
#include "seam/driver.h"

class Ports : public WaitSource {
public:
    // A connect under way is looked at this often while the program keeps busy.
    static constexpr int CONNECT_LOOK_MS = 100;
    // Line events not taken are kept up to this many, the oldest dropped first.
    static constexpr std::size_t LINE_EVENTS_KEPT = 64;

    Ports();  // reads the port map's FOSSIL_COMn for a stdio line

    // The port's line, when it is open; asked on every serial operation.
    Line* line(int port) { return in_map(port) ? ports_[static_cast<std::size_t>(port)].line.get() : nullptr; }
    bool in_map(int port) const { return port >= 0 && port < PORT_MAP_SIZE; }
    // A FOSSIL_COMn is stdio: our standard output is the caller's.
    bool stdio_mapped() const { return stdio_mapped_; }

    // The port map (Driver: port_valid, port_named, name_port, describe, open_error).
    bool valid(int port, std::string& why) const;
    bool named(int port) const;
    bool name(int port, const std::string& value, std::string& why);
    std::string describe(int port) const;
    std::string open_error(int port) const;
    // Whether `handle` is a descriptor this program holds of a connected stream socket
    // (Driver::is_connected_stream).
    static bool connected_stream(long handle);

    // Opens the port's line (a connection may take a while; `give_up` cuts it short):
    // open (or open already), or refused by the map, or tried and failed, with
    // open_error() set.
    enum class Opened : uint8_t { open, refused, failed };
    Opened open(int port, const GiveUp& give_up);
    // The port's line goes (Driver::close, once its output has had its chance).
    void forget(int port);
    void watchdog(int port, bool on);

    // The look at the lines, once for each reading of the clock: the watchdog's at each
    // line it watches, the next step of each line that died, and what a stream has
    // kept back for too long. True, at once, when a watched line's carrier is gone:
    // the program hangs up.
    bool look(long long now_us, bool ending);
    // What the streams keep back goes now.
    void write_deferred(long long now_us);
    // Input that arrived on every open line, counted.
    uint64_t arrivals() const;

    // The oldest line event not yet taken; false when there is none.
    bool take_event(LineEvent& event);
    uint64_t events_posted() const { return events_posted_; }

    // The program's end reaches for a line that is down (Driver::reach_line): its loss
    // noted first, and, once while the program ends, a try at once.
    // (`now_ms` the clock's time now, `now_us` the driver's as last read.)
    void begin_reach(int port, long long now_ms, long long now_us, bool ending);
    // Whether the reach is over at `now_ms`: the line is open (or gone), or no try is
    // under way and none is due before `until_ms`.
    bool reach_over(int port, long long now_ms, long long until_ms);
    // A port the watchdog watches is never reached for: it ends the session instead.
    bool watched(int port) const { return in_map(port) && ports_[static_cast<std::size_t>(port)].watchdog; }

    // What the sleep watches of the lines, and when one needs looking at before it.
    void watch(PollSet& set, long long now_us, bool ending);
    void ready(int tag, short revents, long long now_us) override;
    void quiet(int tag, long long now_us) override;

private:
    struct Port {
        std::unique_ptr<Line> line;
        bool watchdog = false;
        std::string error;
        // A line the watchdog does not watch is had again when it dies (revival.h).
        std::unique_ptr<LineSource> source;
        Revival revival;
        bool connect_ready = false;     // the wait saw a connect under way get somewhere
        long long connect_look_ms = 0;  // when a connect under way is looked at anyway
        long long carrier_look_us = 0;  // when the watchdog next looks at a carrier poll cannot see
        bool hurried = false;           // the program's end has had its try at once (reach_line)
    };

    Port& at(int port) { return ports_[static_cast<std::size_t>(port)]; }
    // What the port map says of a port: its FOSSIL_COMn, or the value name() gave it,
    // or nullptr (the default device).
    const char* value(int port) const;
    // The watchdog's look at a line: dead, or its carrier known to be gone; a carrier
    // that poll cannot see is looked at every Line::CARRIER_LOOK_US.
    bool carrier_gone(Port& p, long long now_us);
    // A line that has died, or is being had again: the next step, told as a line event.
    void tend(int port, Port& p, long long now_ms, long long now_us);
    void post(int port, LineEvent event);
    void watch_port(PollSet& set, int port, long long now_us, bool ending);

    std::array<Port, PORT_MAP_SIZE> ports_{};
    std::vector<int> open_;                           // the ports with a line, in the order opened
    std::array<std::string, PORT_MAP_SIZE> named_{};  // name()'s values; empty: none
    bool stdio_mapped_ = false;
    std::deque<LineEvent> events_;
    uint64_t events_posted_ = 0;
};
