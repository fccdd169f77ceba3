/*
 * Turns one frame into one line of terminal text. monitor_line first checks the options, then lets
 * header, control and monitor_text add their parts to the same string in that order. header
 * assigns to the string instead of appending, so it must run first; a frame left out leaves the
 * caller's string untouched.
 */
#include "ax25/monitor.h"

#include <cstdio>

namespace ax25 {

namespace {

bool shown_raw(uint8_t b)
{
    return (b >= 0x20 && b < 0x7F) || b >= 0xA0;
}

void header(const Frame& f, std::string& line)
{
    line = address_text(f.source);
    line += '>';
    line += address_text(f.destination);
    // Starts past the end, so with no flag set no digipeater gets the '*'. The highest set index
    // wins: flags 1,1,0 mark the second.
    std::size_t last_repeated = f.digipeaters.size();
    for (std::size_t i = 0; i < f.digipeaters.size(); ++i)
        if (f.digipeaters[i].flag)
            last_repeated = i;
    for (std::size_t i = 0; i < f.digipeaters.size(); ++i) {
        line += ',';
        line += address_text(f.digipeaters[i]);
        if (i == last_repeated)
            line += '*';
    }
    line += ':';
}

const char* poll_final(const Frame& f)
{
    if (!f.pf)
        return "";
    switch (role(f)) {
    case Role::command: return " P";
    case Role::response: return " F";
    case Role::old: break;
    }
    return " P/F";
}

void control(const Frame& f, std::string& line)
{
    line += '<';
    line += frame_name(f.type);
    line += poll_final(f);
    if (f.type == FrameType::I || is_supervisory(f.type)) {
        line += " R";
        line += std::to_string(f.nr);
    }
    if (f.type == FrameType::I) {
        line += " S";
        line += std::to_string(f.ns);
    }
    line += '>';
}

}  // namespace

std::string monitor_text(std::string_view info)
{
    // One line end at the very end is the TNC's to write.
    if (info.ends_with("\r\n"))
        info.remove_suffix(2);
    else if (info.ends_with('\r') || info.ends_with('\n'))
        info.remove_suffix(1);
    std::string out;
    out.reserve(info.size());
    for (std::size_t i = 0; i < info.size(); ++i) {
        const auto b = static_cast<uint8_t>(info[i]);
        if (b == '\r' || b == '\n') {
            out += '\r';
            // CR LF is taken as a pair and gives one line end: "a", CR, LF, "b" becomes "a", CR,
            // "b". LF CR gives two.
            if (b == '\r' && i + 1 < info.size() && info[i + 1] == '\n')
                ++i;
        } else if (shown_raw(b)) {
            out += static_cast<char>(b);
        } else {
            // The longest result, such as <0x1b>, is six characters and the terminating null, so
            // it fits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<0x%02x>", b);
            out += hex;
        }
    }
    return out;
}

bool monitor_line(const Frame& frame, const MonitorOptions& options, std::string& line)
{
    const bool text = frame.type == FrameType::I || frame.type == FrameType::UI;
    if (!options.control && !text)
        return false;
    header(frame, line);
    if (!text || (frame.type == FrameType::I && options.i_numbers))
        control(frame, line);
    if (text)
        line += monitor_text(frame.info);
    return true;
}

}  // namespace ax25
