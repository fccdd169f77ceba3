// Frames heard on the channel as a TNC-2 shows them with MONITOR ON:
//
//   N0ABC>N0XYZ,N0DIG*:hello                     a UI frame: its text
//   N0ABC>N0XYZ,N0DIG*:<I R2 S5>hello            an I frame: N(R), N(S), then its text
//                                                (or its text alone, as UI: i_numbers off)
//   N0ABC>N0XYZ:<SABM P>  <UA F>  <RR R3>  <RNR P R3>  <REJ F R0>  <SREJ R4>  <DISC P>  <DM F>
//   N0ABC>N0XYZ:<FRMR F>  <XID P>  <TEST P>
//
// The header is source, destination and the digipeaters, the last one that has
// repeated the frame marked with '*'. In the brackets the frame type, then P (a
// command's poll bit) or F (a response's final bit) when set ("P/F" when the C bits
// do not say which), then N(R) and, for I frames, N(S).
//
// The text goes to the TNC's terminal and from there to callers, so nothing in it
// may drive their terminals: a CR is a line end (CR LF and a lone LF too), and every
// other control byte (C0, DEL and C1) is shown as <0xNN>. A line end at the very end
// is dropped: the TNC ends the line.
#pragma once

#include <string>

#include "ax25/frame.h"

namespace ax25 {

struct MonitorOptions {
    bool control = true;    // every frame (a TNC-2's MCOM ON); else only I and UI frames
    bool i_numbers = true;  // I frames with <I R2 S5> before their text; else the text alone
};

// The monitor line; false for a frame the options leave out.
bool monitor_line(const Frame& frame, const MonitorOptions& options, std::string& line);

// The text of an information field as the monitor shows it (above).
std::string monitor_text(std::string_view info);

}  // namespace ax25
