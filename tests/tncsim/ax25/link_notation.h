// A short notation for the link layer's frames and indications, for tables of cases.
//
// A frame: its type, then P (a command with the poll bit) or F (a response with the
// final bit), then Rn and Sn, then for I, UI, TEST and SREJ frames its information
// field after a blank: "SABM P", "UA F", "RR R3", "RR P R0", "I R0 S1 hello".
// Reading one, "c" or "r" gives the role of a frame without P/F where it is not the
// usual one ("RR c R0" is an RR command); otherwise I, SABM, SABME, DISC, UI, XID
// and TEST are commands and the rest responses.
// An indication: "CONNECTED N0BBS" (we called), "INCOMING N0BBS", "DISCONNECTED
// retries", "data hello", "busy on", "busy off", "FRMR", "reset", "error J".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "ax25/link.h"
#include "ax25/path.h"

namespace ax25_notation {

using namespace ax25;

inline std::string brief(const Frame& f)
{
    std::string s = frame_name(f.type);
    if (f.pf)
        s += role(f) == Role::response ? " F" : " P";
    if (f.type == FrameType::I || is_supervisory(f.type))
        s += " R" + std::to_string(f.nr);
    if (f.type == FrameType::I)
        s += " S" + std::to_string(f.ns);
    if (!f.info.empty() && f.type != FrameType::XID && f.type != FrameType::FRMR)
        s += " " + f.info;
    return s;
}

inline std::string brief(const Indication& i)
{
    switch (i.kind) {
    case IndicationKind::connected: return (i.flag ? "INCOMING " : "CONNECTED ") + i.data;
    case IndicationKind::disconnected: {
        static const char* const reasons[] = {"requested", "peer", "refused", "dm", "retries"};
        return std::string("DISCONNECTED ") + reasons[static_cast<int>(i.reason)];
    }
    case IndicationKind::data: return "data " + i.data;
    case IndicationKind::peer_busy: return i.flag ? "busy on" : "busy off";
    case IndicationKind::frame_rejected: return "FRMR";
    case IndicationKind::reset: return "reset";
    case IndicationKind::error: return std::string("error ") + i.error;
    }
    return "?";
}

template <class T>
std::string briefs(const std::vector<T>& items)
{
    std::string s;
    for (const T& item : items)
        s += (s.empty() ? "" : ", ") + brief(item);
    return s;
}

// "SABM P, SABM P, SABM P" for repeated("SABM P", 3).
inline std::string repeated(const char* frame, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (s.empty() ? "" : ", ") + std::string(frame);
    return s;
}

inline FrameType type_named(const std::string& name)
{
    for (std::size_t t = 0; t < FRAME_TYPES; ++t)
        if (name == frame_name(static_cast<FrameType>(t)))
            return static_cast<FrameType>(t);
    ADD_FAILURE() << "no frame type " << name;
    return FrameType::UI;
}

inline bool usually_command(FrameType t)
{
    return t == FrameType::I || t == FrameType::SABM || t == FrameType::SABME || t == FrameType::DISC ||
           t == FrameType::UI || t == FrameType::XID || t == FrameType::TEST;
}

// A frame in the notation, from `from` to `to` (no digipeaters), coded for `modulo`.
inline Frame frame_from(const std::string& text, const Address& from, const Address& to, Modulo modulo = Modulo::mod8)
{
    Frame f;
    f.destination = to;
    f.source = from;
    f.modulo = modulo;
    std::istringstream in(text);
    std::string word;
    in >> word;
    f.type = type_named(word);
    Role r = usually_command(f.type) ? Role::command : Role::response;
    while (in >> word) {
        if (word == "P" || word == "F") {
            f.pf = true;
            r = word == "P" ? Role::command : Role::response;
        } else if (word == "c" || word == "r") {
            r = word == "c" ? Role::command : Role::response;
        } else if (word.size() > 1 && (word[0] == 'R' || word[0] == 'S') &&
                   std::isdigit(static_cast<unsigned char>(word[1])) != 0) {
            (word[0] == 'R' ? f.nr : f.ns) = static_cast<uint8_t>(std::stoi(word.substr(1)));
        } else {
            std::string rest;
            std::getline(in, rest);
            f.info = word + rest;
            break;
        }
    }
    set_role(f, r);
    return f;
}

}  // namespace ax25_notation
