#include "session/command_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bbsfiles/callsign.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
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
constexpr std::string_view KEY_DOOR = "door=";

// The options every Linux program has, in their own case.
constexpr std::array<std::string_view, 2> HELP_OPTIONS = {"--help", "-h"};
constexpr std::array<std::string_view, 2> VERSION_OPTIONS = {"--version", "-V"};

bool is_one_of(std::string_view arg, const std::array<std::string_view, 2>& options)
{
    return std::ranges::find(options, arg) != options.end();
}

// The text after the first occurrence of a keyword, the one that is used; nullptr
// when the keyword is not given.
const char* value_of(int argc, const char* const* argv, std::string_view keyword)
{
    for (int i = 1; i < argc; ++i)
        if (has_prefix(argv[i], keyword))
            return argv[i] + keyword.size();
    return nullptr;
}

// The speeds the TNC's line takes, written as a number (blanks and a "+" before it
// as atol allows); anything else, trailing letters included, is no speed.
bool is_line_speed(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    const std::string_view digits = text.substr(i);
    for (std::string_view speed : {"300", "1200", "2400", "4800", "9600"})
        if (digits == speed)
            return true;
    return false;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv)
{
    bool understood = false;
    // From the last argument to the first, so that the first occurrence of a keyword
    // is handled last and wins.
    for (int i = argc - 1; i >= 1; --i) {
        std::string_view arg = argv[i];
        if (same_text(arg, KEY_USAGE) || is_one_of(arg, HELP_OPTIONS)) {
            session.show_usage = 1;
            understood = true;
        }
        if (is_one_of(arg, VERSION_OPTIONS) || arg == "--check")
            understood = true;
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
        if (has_prefix(arg, KEY_DOOR)) {
            session.door_path = arg.substr(KEY_DOOR.size());
            understood = true;
        }
    }
    return understood;
}

bool version_asked(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (is_one_of(argv[i], VERSION_OPTIONS))
            return true;
    return false;
}

std::string command_line_refusal(int argc, const char* const* argv)
{
    // Every MYCALL= given, not only the one used: each is a callsign the sysop meant.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (has_prefix(arg, KEY_MYCALL) && !is_callsign(arg.substr(KEY_MYCALL.size())))
            return "MYCALL=" + printable(arg.substr(KEY_MYCALL.size())) + " is not a callsign: " + CALLSIGN_RULE + ".";
    }

    // The caller's line and the TNC's must be two lines: on one, the caller would get
    // the TNC's set-up and the echo of their own typing, and their keys would go to
    // the TNC unread.
    const char* tnc = value_of(argc, argv, KEY_TNC);
    if (tnc == nullptr && !session.local_mode)
        return "BBS mode needs TNC=, the TNC's port, as in BBS=1 TNC=2.";
    if (tnc != nullptr && session.tnc_port < 0)
        return "TNC=" + printable(tnc) + " names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.";
    if (!session.local_mode && session.bbs_port == session.tnc_port) {
        const std::string port = std::to_string(session.tnc_port + 1);
        return "BBS=" + port + " and TNC=" + port + " are the same port: the caller and the TNC need two lines.";
    }
    return {};
}

std::string check_tnc_baud(int argc, const char* const* argv)
{
    const char* baud = value_of(argc, argv, KEY_TNCBAUD);
    if (baud == nullptr || is_line_speed(baud))
        return {};
    session.tnc_baud = 9600;
    return "TNCBAUD=" + printable(baud) +
           " is not a speed of the TNC's line (300, 1200, 2400, 4800 or 9600): using 9600.";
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
                     "       TNC=# is REQUIRED with BBS=#, and one that names no port is refused.\n"
                     "       TNCBAUD=baud where baud is 300, 1200, 2400, 4800 or 9600; others give 9600.\n"
                     "       MYCALL= sets your amateur callsign as in MYCALL=N0CALL\n"
                     "       A callsign is 1 to 6 letters and digits, optionally -0 to -15: any other\n"
                     "       MYCALL=, or one on the first line of HAMUSERS.DAT, is refused.\n"
                     "       KORVELIN LOCAL TNC=# ... : the sysop works the TNC at the console.\n"
                     "       DOOR=path names the BBS's door file, or the node directory it is in.\n"
                     "       FOSSIL_COMn says what COMn is: a device, stdio, fd:N, tcp://HOST:PORT\n"
                     "       or rfc2217://HOST:PORT (see man korvelin).\n"
                     "       KORVELIN --attach PATH or DIR/ shows the screen a session serves with\n"
                     "       FOSSIL_CONSOLE=unix:PATH or unix:DIR/; Ctrl-] detaches.\n"
                     "       KORVELIN --check BBS=# TNC=# ... : the dry run before going live; reads\n"
                     "       the files, opens the TNC's line, sends nothing, one line per finding.\n"
                     "       --help or -h shows this text, --version or -V the version.\n\n");
    std_printf("%s", "       Note:  The presence of an active FOSSIL driver\n"
                     "              is REQUIRED for use of KORVELIN.\n\n");
    end_program(EXIT_NORMAL);
}

void print_version()
{
    std_printf("korvelin 1.05\n");
    end_program(EXIT_NORMAL);
}

void refuse_command_line(const std::string& why)
{
    fatal_printf("\n%s\n", why.c_str());
    end_program(EXIT_STARTUP);
}
