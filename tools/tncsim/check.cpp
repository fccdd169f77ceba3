/*
 * Tries out the radio connection and the listening port that the options name, and reports each
 * result as a line on standard output. run_check() takes the KISS line if one is set, else the AGW
 * port, else no radio, and then tries the listening port whatever the radio gave. Both radio
 * checks wait in a poll loop against a fixed deadline, so a silent or chatty modem cannot hold
 * them up. The results gather in one `Findings`, which decides the exit code.
 */
#include "check.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agw_frame.h"
#include "dial.h"
#include "kiss/kiss.h"
#include "kiss_line.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"
#include "seam/ascii.h"
#include "seam/findings.h"
#include "server.h"

namespace {

// How long the modem is given to take the connection, and then to answer.
constexpr int CONNECT_MS = 5000;
constexpr int ANSWER_MS = 3000;

// Flushed line by line, so that a finding shows at once even through a pipe, while the next step
// may still wait for seconds.
void write_line(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// The caller makes sure that four bytes stand at `at`. The inner cast to uint8_t keeps a byte of
// 0x80 or more from being sign-extended over the higher ones. D2 07 00 00 gives 2002.
uint32_t little_endian_32(std::string_view data, std::size_t at)
{
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
    return v;
}

// 'G': "N;Port1 text;Port2 text;" as AGWPE answers it. The texts are the modem's: each
// is shown with its control bytes as "?" and cut to a line's worth, and at most the
// first MAX_PORTS_SHOWN of them, so that a modem that answers with a flood still gives
// one line.
constexpr std::size_t MAX_PORTS_SHOWN = 16;
constexpr std::size_t MAX_PORT_TEXT = 80;

// Splits at each ";" and takes the first part as the count, which is shown as the modem gave it
// and not compared with the ports that follow. "2;Port1 VHF;Port2 UHF;" becomes "2 radio port(s):
// Port1 VHF; Port2 UHF".
std::string port_list(const std::string& data)
{
    std::vector<std::string> parts;
    std::string part;
    // Stops at the first NUL, or takes all the data when there is none.
    for (char c : data.substr(0, data.find('\0'))) {
        if (c != ';') {
            part += c;
            continue;
        }
        parts.push_back(part);
        part.clear();
    }
    // A last text without its closing ";" still counts.
    if (!part.empty())
        parts.push_back(part);
    if (parts.empty())
        return "no ports";
    const auto shown = [](const std::string& text) {
        return printable(text.substr(0, MAX_PORT_TEXT)) + (text.size() > MAX_PORT_TEXT ? "..." : "");
    };
    std::string text = shown(parts[0]) + " radio port(s)";
    for (std::size_t i = 1; i < parts.size() && i <= MAX_PORTS_SHOWN; ++i)
        text += (i == 1 ? ": " : "; ") + shown(parts[i]);
    // The count takes one place in `parts`, so 17 parts are 16 ports, all shown; the dots start at
    // 18.
    if (parts.size() > MAX_PORTS_SHOWN + 1)
        text += "; ...";
    return text;
}

// The modem asked for its version ('R') and its ports ('G'): questions to the modem
// alone, which put nothing on the air (no callsign is registered, no connect asked).
void check_agw(const Options& options, Findings& findings)
{
    const std::string where = "AGW port " + options.agw_host + ":" + options.agw_port;
    std::vector<DialAddress> addresses;
    std::string error;
    Fd sock;
    std::size_t which = 0;
    if (!resolve_dial(options.agw_host, options.agw_port, addresses, error) ||
        !dial_now(addresses, CONNECT_MS, sock, which, error)) {
        findings.fail(where + ": cannot connect: " + error);
        return;
    }
    findings.ok(where + ": the modem took the connection.");
    // Both questions go out as one run of bytes. send() may take only part of it, so the loop
    // drops what went and sends the rest.
    std::string out = agw_encode(agw_frame('R', "", "")) + agw_encode(agw_frame('G', "", ""));
    while (!out.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the modem into an error return; otherwise
        // SIGPIPE would end the program before it could report the finding.
        const ssize_t n = ::send(sock.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            findings.fail(where + ": the connection closed before the questions went.");
            return;
        }
        out.erase(0, static_cast<std::size_t>(n));
    }

    AgwDecoder decoder;
    std::vector<AgwFrame> frames;
    bool have_version = false;
    bool have_ports = false;
    // One deadline covers both answers: each poll gets only the time that is left, so other frames
    // from the modem do not prolong the wait.
    const long long end = monotonic_ms() + ANSWER_MS;
    while (!(have_version && have_ports)) {
        const long long left = end - monotonic_ms();
        pollfd p{sock.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        if (!decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), frames)) {
            findings.fail(where + ": what it sends is no AGW (is this the modem's KISS port?).");
            return;
        }
        for (const AgwFrame& f : frames) {
            // The version is two 32-bit numbers, so a shorter 'R' answer is passed over and the
            // wait goes on. Only the first good answer of each kind is reported.
            if (f.kind == 'R' && f.data.size() >= 8 && !have_version) {
                have_version = true;
                findings.ok(where + ": the modem's version is " + std::to_string(little_endian_32(f.data, 0)) + "." +
                            std::to_string(little_endian_32(f.data, 4)) + ".");
            } else if (f.kind == 'G' && !have_ports) {
                have_ports = true;
                findings.ok(where + ": " + port_list(f.data) + ".");
            }
        }
        frames.clear();
    }
    // The loop ends here with both answers, at the deadline or on a closed connection. Each answer
    // still missing is a failure of its own.
    if (!have_version)
        findings.fail(where + ": the modem did not say its version ('R') within " + std::to_string(ANSWER_MS / 1000) +
                      " s.");
    if (!have_ports)
        findings.fail(where + ": the modem did not say its ports ('G') within " + std::to_string(ANSWER_MS / 1000) +
                      " s.");
}

// What the KISS TNC sends: each frame decoded, counted by the TNC's port.
class Heard : public KissLine::Listener {
public:
    void line_opened(int64_t) override {}
    void line_bytes(std::string_view bytes, int64_t) override
    {
        // The lists last for one call, but `decoder_` is a member, so a frame split between two
        // reads is still put together. Dropped frames are not counted.
        std::vector<kiss::Frame> frames;
        std::vector<kiss::Dropped> dropped;
        decoder_.feed(bytes, frames, dropped);
        for (const kiss::Frame& f : frames)
            if (f.command == kiss::Command::data)
                ++(f.port == channel ? on_channel : elsewhere);
    }
    void line_lost(int64_t) override { lost = true; }

    // Set before the line is started, as each data frame is compared with it on arrival.
    uint8_t channel = 0;
    int on_channel = 0;
    int elsewhere = 0;
    bool lost = false;

private:
    kiss::Decoder decoder_;
};

// The line opened as the server opens it, and listened to for a few seconds, or until
// a frame on the radio's port is heard. Nothing is written to it, not even the
// channel's parameters.
void check_kiss(const Options& options, Findings& findings)
{
    const std::string where = "KISS line " + options.kiss.shown;
    Heard heard;
    heard.channel = options.kiss_channel;
    // Declared after `heard`, so it is destroyed first and its listener outlives it.
    KissLine line(options.kiss, heard);
    std::string error;
    if (!line.start(CONNECT_MS, monotonic_ms(), error)) {
        findings.fail(error);
        return;
    }
    findings.ok(where + ": open.");
    const long long end = monotonic_ms() + CHECK_LISTEN_MS;
    while (heard.on_channel == 0 && !heard.lost && line.up()) {
        const long long left = end - monotonic_ms();
        pollfd p{line.fd(), POLLIN, 0};
        // A poll that times out does not leave the loop here; the next pass finds no time left and
        // does.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) < 0)
            break;
        // poll() reports errors and hang-ups though only POLLIN was asked for, and these must
        // reach the line too, or its loss would go unnoticed.
        if (p.revents != 0)
            line.on_poll(p.revents, monotonic_ms());
    }
    const std::string channel = "port " + std::to_string(heard.channel) + " (--kiss-channel)";
    // The loss is tested first, so a line that drops after a good frame still fails. Silence, or
    // frames on other ports only, gives a note and not a failure, since a quiet channel looks the
    // same.
    if (heard.lost || !line.up())
        findings.fail(where + ": the line was lost while it was listened to.");
    else if (heard.on_channel > 0)
        findings.ok(where + ": a frame heard on " + channel + " within " + std::to_string(CHECK_LISTEN_MS / 1000) +
                    " s.");
    else if (heard.elsewhere > 0)
        findings.note(where + ": " + std::to_string(heard.elsewhere) + " frame(s) heard within " +
                      std::to_string(CHECK_LISTEN_MS / 1000) + " s, none on " + channel + ": is the channel right?");
    else
        findings.note(where + ": no frame heard within " + std::to_string(CHECK_LISTEN_MS / 1000) +
                      " s (a quiet channel, or the wrong line or speed).");
}

// The whole text must be a number that fits a long long: "30" and "-5" are, while "", "30s" and
// "+5" are not.
bool is_number(std::string_view text)
{
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// `at` must be a valid index. "--check" at the end or before "--kiss" asks for the check; "--check
// 30" does not.
bool check_asked(const std::vector<std::string>& args, std::size_t at)
{
    return args[at] == "--check" && (at + 1 >= args.size() || !is_number(args[at + 1]));
}

// With both radios set only the KISS line is tried. The listening port is held just until the
// return, when `listener` closes it.
int run_check(const Options& options)
{
    Findings findings(write_line);
    const bool kiss = !options.kiss.shown.empty();
    if (kiss)
        check_kiss(options, findings);
    else if (!options.agw_host.empty())
        check_agw(options, findings);
    else
        findings.ok("No radio (neither --agw nor --kiss): the links go to the emulated stations.");
    if ((kiss || !options.agw_host.empty()) && options.tnc.mycall == "NOCALL")
        findings.note("The TNC powers up as NOCALL: the station's callsign is --mycall (mycall in the file).");

    Fd listener;
    std::string shown;
    std::string error;
    // The hint is added only when the error text contains the system's own wording for an address
    // in use.
    if (!tncsim_server::listen_on(options.address, options.port, listener, shown, error))
        findings.fail(error + (error.find(std::strerror(EADDRINUSE)) != std::string::npos
                                   ? " (is the server running already?)"
                                   : ""));
    else if (options.port == 0)
        findings.ok("Listening port " + shown + ": had; with --port 0 the system picks another at each start.");
    else
        findings.ok("Listening port " + shown + ": free; RFC 2217 clients would connect there.");
    return findings.failed() ? 1 : 0;
}
