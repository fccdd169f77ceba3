// The door information file the BBS leaves (CTDLDOOR.DAT or DORINFO1.DEF) and the
// sysop's HAMUSERS.DAT, as whatever bytes they may hold. What must hold: every text
// field comes out NUL-terminated within its size; the caller's name is line 1 of
// CTDLDOOR.DAT, or lines 7 and 8 of DORINFO1.DEF joined by a blank, each cut to 29
// characters, and kept whole besides; the station's callsign is line 1 of
// HAMUSERS.DAT; a caller is let in only when a name line of the list (name and
// callsign lines in pairs, up to LAST ONE) matches the whole name, not empty, with
// only A to Z folded, and the callsign line that follows it is a callsign, which the
// caller then gets. (A line 1 that is no callsign ends the run; that is not run here.)
//
// Input: a byte of choices, two bytes of the door file's length, the door file, and
// HAMUSERS.DAT.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/callsign.h"
#include "bbsfiles/door_info.h"
#include "bbsfiles/users_list.h"
#include "dos_text.h"
#include "fake_driver.h"
#include "fuzz_input.h"
#include "scratch_cwd.h"
#include "session/session.h"

namespace {

void write_bytes(const char* name, std::string_view bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool terminated(const char* field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

std::string expected_name(bool ctdldoor, std::string_view door)
{
    const std::vector<std::string> lines = dos_lines(door);
    if (ctdldoor)
        return field_value(lines, 0, 30);
    const std::string joined = field_value(lines, 6, 30) + " " + field_value(lines, 7, 30);
    return joined.substr(0, NAME_SIZE - 1);
}

std::string whole_line(const std::vector<std::string>& lines, std::size_t index)
{
    return index < lines.size() ? lines[index] : "";
}

std::string expected_full_name(bool ctdldoor, std::string_view door)
{
    const std::vector<std::string> lines = dos_lines(door);
    if (ctdldoor)
        return whole_line(lines, 0);
    return whole_line(lines, 6) + " " + whole_line(lines, 7);
}

struct Listed {
    bool authorised = false;
    std::string call;
};

// The list as pairs of a name line and a callsign line after the station's line.
Listed expected_listing(std::string_view users, const std::string& name)
{
    const std::vector<std::string> lines = dos_lines(users);
    Listed result;
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        const std::string& listed = lines[i];
        if (listed == "LAST ONE")
            break;
        const bool have_call = i + 1 < lines.size();
        const std::string call = whole_line(lines, i + 1);
        if (have_call && call == "LAST ONE")
            break;
        if (!name.empty() && same_name(listed, name)) {
            result.authorised = is_callsign(call);
            result.call = result.authorised ? call : "";
            break;
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const InScratchDir directory("korvelin-fuzz-door");

    FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const bool ctdldoor = (choice & 1) != 0;
    const bool upper_case = (choice & 2) != 0;  // as a BBS writes the names
    const std::string door(input.take(input.below_or(0xFFFF)));
    const std::string users(input.rest());

    std::remove("ctdldoor.dat");
    std::remove("CTDLDOOR.DAT");
    std::remove("dorinfo1.def");
    std::remove("DORINFO1.DEF");
    std::remove("hamusers.dat");
    std::remove("HAMUSERS.DAT");
    if (ctdldoor)
        write_bytes(upper_case ? "CTDLDOOR.DAT" : "ctdldoor.dat", door);
    else
        write_bytes(upper_case ? "DORINFO1.DEF" : "dorinfo1.def", door);
    write_bytes(upper_case ? "HAMUSERS.DAT" : "hamusers.dat", users);

    FakeDriver fake;
    session = Session{};
    set_field(session.my_call, "CMDLINE");
    read_door_info();
    FUZZ_REQUIRE(terminated(session.user_name, sizeof session.user_name), "user_name runs past its field");
    const std::string name = expected_name(ctdldoor, door);
    FUZZ_REQUIRE(session.user_name == name, "user_name \"" + printable(session.user_name) + "\", not \"" +
                                                printable(name) + "\"");
    const std::string full_name = expected_full_name(ctdldoor, door);
    FUZZ_REQUIRE(session.full_name == full_name, "full_name \"" + printable(session.full_name) + "\", not \"" +
                                                     printable(full_name) + "\"");

    check_users_file();
    FUZZ_REQUIRE(session.users_file_present == 1, "HAMUSERS.DAT not found");
    const std::vector<std::string> lines = dos_lines(users);
    const std::string station = whole_line(lines, 0);
    if (!is_callsign(station))
        return 0;
    find_caller();
    FUZZ_REQUIRE(terminated(session.my_call, sizeof session.my_call), "my_call runs past its field");
    FUZZ_REQUIRE(terminated(session.caller_call, sizeof session.caller_call), "caller_call runs past its field");

    FUZZ_REQUIRE(session.my_call == station, "my_call \"" + printable(session.my_call) + "\", not \"" +
                                                 printable(station) + "\"");
    const Listed listed = expected_listing(users, full_name);
    FUZZ_REQUIRE(session.caller_authorised == (listed.authorised ? 1 : 0),
                 std::string(listed.authorised ? "a listed caller turned away: " : "a caller let in: ") +
                     printable(name));
    FUZZ_REQUIRE(session.caller_call == listed.call, "caller_call \"" + printable(session.caller_call) +
                                                         "\", not \"" + printable(listed.call) + "\"");
    return 0;
}
