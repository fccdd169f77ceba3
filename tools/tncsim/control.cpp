// The control input: commands from a FIFO or standard input that play the channel
// and the station at the other end, for tests and demos.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "program_name.h"
#include "seam/ascii.h"
#include "server_impl.h"

namespace tncsim_server {

// Does one read a call and gathers bytes in `control_buffer_`, which lasts between calls, so a
// command split over two reads is still run whole. A command runs only when its newline comes.
void Server::read_control(int64_t now)
{
    char buf[1024];
    const ssize_t n = ::read(control_.get(), buf, sizeof buf);
    if (n == 0) {
        // Standard input has ended: whoever drives this tncsim is gone.
        control_.reset();
        // The end of any other control input only closes it, and the server goes on.
        if (control_is_stdin_)
            quit_ = true;
        return;
    }
    if (n < 0) {
        // Nothing to read yet, or an interrupted read, leaves the input open for the next call;
        // any other error closes it for good.
        if (errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "%s: control input: %s\n", program_name(), std::strerror(errno));
            control_.reset();
        }
        return;
    }
    // Once "quit" has run, the commands after it in the same read are left alone.
    for (ssize_t i = 0; i < n && !quit_; ++i) {
        const char c = buf[i];
        if (c == '\n') {
            // A line that is too long is dropped whole, as its cut-off start could pass for
            // another command.
            if (control_overflow_)
                std::fprintf(stderr, "%s: control: line too long, ignored\n", program_name());
            else
                control_command(control_buffer_, now);
            control_buffer_.clear();
            control_overflow_ = false;
        } else if (control_buffer_.size() < MAX_CONTROL_LINE) {
            control_buffer_.push_back(c);
        } else {
            control_overflow_ = true;
        }
    }
}

// Each row gives the word, the kind of argument, whether the command plays the emulated station
// (refused while a modem carries the links) and the handler. The array's size must grow with a new
// row.
const std::array<Server::ControlCommand, 10> Server::CONTROL_COMMANDS = {{
    {"carrier", ControlArg::word, false, &Server::ctl_carrier},
    {"incoming", ControlArg::word, true, &Server::ctl_incoming},
    {"remote", ControlArg::text, true, &Server::ctl_remote},
    {"raw", ControlArg::text, false, &Server::ctl_raw},
    {"monitor", ControlArg::text, false, &Server::ctl_monitor},
    {"disconnect", ControlArg::none, true, &Server::ctl_disconnect},
    {"xoff", ControlArg::none, false, &Server::ctl_flow},
    {"xon", ControlArg::none, false, &Server::ctl_flow},
    {"hangup", ControlArg::none, false, &Server::ctl_hangup},
    {"quit", ControlArg::none, false, &Server::ctl_quit},
}};

// Handlers return an empty string on success, else the reason, which is printed here with the
// line.
void Server::control_command(std::string_view line, int64_t now)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty() || line.front() == '#')
        return;
    // Only the first space separates: further ones belong to the argument, so "remote  hi" with
    // two spaces sends " hi".
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    std::string why = "unknown control command";
    for (const ControlCommand& c : CONTROL_COMMANDS) {
        // A command that takes no argument does not match when given one, so "quit now" is
        // reported as unknown. A missing argument is left to the handler.
        if (c.word != word || (c.arg == ControlArg::none && !arg.empty()))
            continue;
        std::string bytes(arg);
        // Tested before the escapes are decoded, so with a modem the refusal is the reason given
        // even if the text is malformed.
        if (c.station && (agw_ || kiss_))
            why = "the modem carries the links";
        else if (c.arg == ControlArg::text && !unescape_bytes(arg, bytes))
            why = "bad escape";
        else
            why = (this->*c.run)(word, bytes, now);
        break;
    }
    if (!why.empty())
        std::fprintf(stderr, "%s: control: %.*s: %s\n", program_name(), static_cast<int>(line.size()), line.data(),
                     why.c_str());
}

std::string Server::ctl_carrier(std::string_view, const std::string& arg, int64_t)
{
    if (arg != "up" && arg != "down")
        return "unknown control command";
    first().tnc().set_carrier(arg == "up");
    return {};
}

std::string Server::ctl_incoming(std::string_view, const std::string& arg, int64_t now)
{
    if (first().tnc().incoming(arg, now))
        return {};
    // incoming() only says no, so the link's state is looked at to tell which reason to give.
    return first().tnc().link() != LinkState::disconnected ? "the TNC already has a link" : "not a callsign";
}

std::string Server::ctl_remote(std::string_view, const std::string& text, int64_t)
{
    return first().tnc().remote_text(text) ? std::string() : "no link";
}

std::string Server::ctl_raw(std::string_view, const std::string& bytes, int64_t)
{
    // The bytes go straight to the client's side as the TNC's output, with escapes already
    // decoded.
    first().tnc_output(bytes);
    return {};
}

std::string Server::ctl_monitor(std::string_view, const std::string& text, int64_t)
{
    first().tnc().monitor_frame(text);
    return {};
}

std::string Server::ctl_disconnect(std::string_view, const std::string&, int64_t now)
{
    return first().tnc().remote_disconnect(now) ? std::string() : "no link";
}

std::string Server::ctl_flow(std::string_view word, const std::string&, int64_t)
{
    // Both words share this handler, so the word itself picks the character.
    first().tnc_flow(word == "xoff" ? XOFF : XON);
    return {};
}

std::string Server::ctl_hangup(std::string_view, const std::string&, int64_t)
{
    // With no client there is nothing to drop, and that is no error.
    if (first().has_client())
        first().drop_client("by the control input");
    return {};
}

std::string Server::ctl_quit(std::string_view, const std::string&, int64_t)
{
    quit_ = true;
    return {};
}

}  // namespace tncsim_server
