// Frames the modem heard on the channel, as a TNC-2 shows them with MONITOR ON.
#pragma once

#include <string>

#include "agw_frame.h"

// The monitor line for a monitored frame: "FROM>TO,DIGI*,DIGI:text", the text with
// its own last carriage return taken off (the TNC ends the line). Only information
// frames (kinds 'I' and 'U') are shown, as a TNC-2 shows no link control frames by
// default, and none of those the modem sent itself; false for every other frame.
bool agw_monitor_line(const AgwFrame& frame, std::string& line);
