// The command line the BBS starts us with: arguments separated by NUL bytes in the
// input. What must hold: every text field stays NUL-terminated within its size; the
// first occurrence of a keyword wins; numbers are read as atol reads them, of which
// the low 16 bits are kept; a keyword given in any case is understood; a MYCALL= that
// is no callsign is refused, the first such one named; a command line that is not
// refused has its TNC on a port, and in BBS mode on another port than the caller.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/callsign.h"
#include "fuzz_input.h"
#include "session/command_line.h"
#include "session/session.h"

namespace {

constexpr std::size_t MAX_ARGS = 24;

std::string folded(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool keyword_prefix(std::string_view arg, std::string_view keyword)
{
    return folded(arg.substr(0, keyword.size())) == keyword;
}

bool terminated(const char* field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

// The value of the first argument that starts with `keyword`, or nullptr.
const std::string* first_value(const std::vector<std::string>& args, std::string_view keyword)
{
    for (const std::string& arg : args)
        if (keyword_prefix(arg, keyword))
            return &arg;
    return nullptr;
}

// atol as the C library has it, low 16 bits kept; only where no digit run can
// overflow a long long, so that the library's saturation does not differ.
bool atol16(const std::string& text, int16_t& value)
{
    std::size_t digits = 0;
    for (char c : text)
        digits += c >= '0' && c <= '9' ? 1 : 0;
    if (digits > 17)
        return false;
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(n) & 0xFFFF));
    return true;
}

void check_number(const std::vector<std::string>& args, std::string_view keyword, int16_t got, int offset,
                  int16_t absent)
{
    const std::string* arg = first_value(args, keyword);
    if (arg == nullptr) {
        FUZZ_REQUIRE(got == absent, std::string(keyword) + " changed without its argument");
        return;
    }
    int16_t expected = 0;
    if (atol16(arg->substr(keyword.size()), expected)) {
        expected = static_cast<int16_t>(expected - offset);
        FUZZ_REQUIRE(got == expected,
                     printable(*arg) + " gave " + std::to_string(got) + ", not " + std::to_string(expected));
    }
}

// The keywords seen as given; true when the run is in local mode.
bool check_keywords(const std::vector<std::string>& args, bool understood)
{
    bool keyword = false;
    bool usage = false;
    bool local = false;
    for (const std::string& arg : args) {
        const std::string f = folded(arg);
        // --help, -h, --version and -V are Linux options, in their own case.
        const bool help = arg == "--help" || arg == "-h";
        usage = usage || f == "/?" || help;
        local = local || f == "local";
        keyword = keyword || f == "/?" || help || arg == "--version" || arg == "-V" || f == "local" ||
                  keyword_prefix(arg, "tncbaud=") || keyword_prefix(arg, "mycall=") || keyword_prefix(arg, "tnc=") ||
                  keyword_prefix(arg, "bbs=");
    }
    if (keyword)
        FUZZ_REQUIRE(understood, "a keyword was given and the command line was not understood");
    FUZZ_REQUIRE(session.show_usage == (usage ? 1 : 0), "/?, --help or -h not seen as given");
    FUZZ_REQUIRE(session.local_mode == (local ? 1 : 0), "LOCAL not seen as given");
    return local;
}

// MYCALL=: the first one wins, as far as the field holds it.
void check_mycall(const std::vector<std::string>& args)
{
    const std::string* mycall = first_value(args, "mycall=");
    const std::string expected = mycall == nullptr ? "" : mycall->substr(7, CALL_SIZE - 1);
    FUZZ_REQUIRE(session.my_call == expected,
                 "my_call is \"" + printable(session.my_call) + "\", not \"" + printable(expected) + "\"");
}

// The refusal: the first MYCALL= that is no callsign, else the ports.
void check_refusal(const std::vector<std::string>& args, const std::vector<const char*>& argv, bool local)
{
    const std::string refusal = command_line_refusal(static_cast<int>(argv.size()), argv.data());
    const std::string* bad_call = nullptr;
    for (const std::string& arg : args)
        if (keyword_prefix(arg, "mycall=") && !is_callsign(std::string_view(arg).substr(7))) {
            bad_call = &arg;
            break;
        }
    if (bad_call != nullptr) {
        FUZZ_REQUIRE(refusal.rfind("MYCALL=", 0) == 0 && refusal.find(" is not a callsign") != std::string::npos,
                     "MYCALL= " + printable(*bad_call) + " not refused: \"" + printable(refusal) + "\"");
    } else if (refusal.empty()) {
        FUZZ_REQUIRE(session.tnc_port >= 0, "a TNC= that names no port let through");
        FUZZ_REQUIRE(local || first_value(args, "tnc=") != nullptr, "BBS mode without TNC= let through");
        FUZZ_REQUIRE(local || session.bbs_port != session.tnc_port, "the caller and the TNC on one port");
    }
    FUZZ_REQUIRE(refusal.find_first_of("\r\n") == std::string::npos, "a refusal of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    std::vector<std::string> args;
    while (!input.empty() && args.size() < MAX_ARGS)
        args.emplace_back(input.until('\0'));

    std::vector<const char*> argv = {"korvelin"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());

    session = Session{};
    session.bbs_port = 77;
    session.tnc_port = 78;
    session.tnc_baud = 79;
    const bool understood = parse_command_line(static_cast<int>(argv.size()), argv.data());

    FUZZ_REQUIRE(terminated(session.my_call, sizeof session.my_call), "my_call runs past its field");
    FUZZ_REQUIRE(terminated(session.user_name, sizeof session.user_name), "user_name runs past its field");
    FUZZ_REQUIRE(terminated(session.caller_call, sizeof session.caller_call), "caller_call runs past its field");

    const bool local = check_keywords(args, understood);
    check_number(args, "tncbaud=", session.tnc_baud, 0, 79);
    check_number(args, "tnc=", session.tnc_port, 1, 78);
    check_number(args, "bbs=", session.bbs_port, 1, 77);
    check_mycall(args);
    check_refusal(args, argv, local);
    return 0;
}
