#include "session/command_line.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/driver.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the letters A to Z fold: BBS=2, bbs=2 and Bbs=2 are one argument.
bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool has_prefix(std::string_view arg, std::string_view keyword)
{
    return arg.size() >= keyword.size() && same_text(arg.substr(0, keyword.size()), keyword);
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A number read as atol reads it, of which only the low 16 bits are kept.
int16_t number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint16_t value = 0;  // arithmetic modulo 2^16 keeps exactly the low 16 bits
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative)
        value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

int16_t port_number(std::string_view text)
{
    return static_cast<int16_t>(number(text) - 1);
}

constexpr std::string_view KEY_USAGE = "/?";
constexpr std::string_view KEY_TNCBAUD = "tncbaud=";
constexpr std::string_view KEY_MYCALL = "mycall=";
constexpr std::string_view KEY_LOCAL = "local";
constexpr std::string_view KEY_TNC = "tnc=";
constexpr std::string_view KEY_BBS = "bbs=";

}  // namespace

bool parse_command_line(int argc, const char* const* argv)
{
    bool understood = false;
    // From the last argument to the first, so that the first occurrence of a keyword
    // is handled last and wins.
    for (int i = argc - 1; i >= 1; --i) {
        std::string_view arg = argv[i];
        if (same_text(arg, KEY_USAGE)) {
            session.show_usage = 1;
            understood = true;
        }
        if (has_prefix(arg, KEY_TNCBAUD)) {
            session.tnc_baud = number(arg.substr(KEY_TNCBAUD.size()));
            understood = true;
        }
        if (has_prefix(arg, KEY_MYCALL)) {
            set_field(session.my_call, argv[i] + KEY_MYCALL.size());
            understood = true;
        }
        if (same_text(arg, KEY_LOCAL)) {
            session.local_mode = 1;
            understood = true;
        }
        if (has_prefix(arg, KEY_TNC)) {
            session.tnc_port = port_number(arg.substr(KEY_TNC.size()));
            understood = true;
        }
        if (has_prefix(arg, KEY_BBS)) {
            session.bbs_port = port_number(arg.substr(KEY_BBS.size()));
            understood = true;
        }
    }
    return understood;
}

const char* overlong_mycall(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (has_prefix(arg, KEY_MYCALL) && arg.size() - KEY_MYCALL.size() > CALL_SIZE - 1)
            return argv[i] + KEY_MYCALL.size();
    }
    return nullptr;
}

void print_hint()
{
    std_printf("\nKORVELIN /? for brief command-line help\n");
    end_program(EXIT_NORMAL);
}

void print_usage()
{
    std_printf("%s", "\n\nUSAGE:\n\n"
                     "       KORVELIN BBS=# TNC=# TNCBAUD=baud MYCALL=[sysop's amateur callsign]\n"
                     "       BBS=# may be BBS=1 or BBS=2\n"
                     "       TNC=# may be TNC=1 or TNC=2 but NOT the same as BBS setting.\n"
                     "       TNCBAUD=baud where baud is 300, 1200, 2400 or 9600\n"
                     "       MYCALL= sets your amateur callsign as in MYCALL=N0CALL\n\n");
    std_printf("%s", "       Note:  The presence of an active FOSSIL driver\n"
                     "              is REQUIRED for use of KORVELIN.\n\n");
    end_program(EXIT_NORMAL);
}

void refuse_mycall(const char* value)
{
    std_printf("\nMYCALL=%s is too long: a callsign has at most %d characters.\n", value, CALL_SIZE - 1);
    end_program(EXIT_STARTUP);
}
