// What a TNC takes as a callsign. The TNC refuses anything else ("?bad parameter") and
// keeps the call it had, so a session would go out under the wrong station's call.
#pragma once

#include <string_view>

// 1 to 6 letters and digits, then optionally "-" and an SSID of 0 to 15 in one or two
// digits; upper or lower case as written.
bool is_callsign(std::string_view text);

// The rule, as every refusal of a callsign says it.
inline constexpr const char* CALLSIGN_RULE = "1 to 6 letters and digits, optionally -0 to -15";
