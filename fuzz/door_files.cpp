// The door information file the BBS leaves (CTDLDOOR.DAT, DORINFO1.DEF or DOOR32.SYS,
// found in the current directory, in the directory DOOR= names, or named by DOOR=
// itself) and the sysop's HAMUSERS.DAT, as whatever bytes they may hold. What must
// hold: every text field comes out NUL-terminated within its size; the caller's name
// is line 1 of CTDLDOOR.DAT, lines 7 and 8 of DORINFO1.DEF joined by a blank, each cut
// to 29 characters, or line 6 of DOOR32.SYS cut to what the field holds, and kept
// whole besides, or as none (empty) when a line of it is longer than the reader keeps;
// only DOOR32.SYS gives a comm type and a handle, its lines 1 and 2 when each is a
// decimal number with at most one sign and blanks around it, and no longer than the
// reader keeps; of the
// files in one directory the first in that order is read, a file DOOR= names is read
// whatever lies beside it, and with DOOR= none in the current directory is; the
// station's callsign is line 1 of HAMUSERS.DAT; a caller is let in only when a name
// line of the list (name and callsign lines in pairs, up to LAST ONE) matches the
// whole name, not empty, with only A to Z folded, and is itself no longer than the
// reader keeps, and the callsign line that follows it is a callsign, which the caller
// then gets. (A line 1 that is no callsign ends the
// run; that is not run here.)
//
// Input: a byte of choices, two bytes of the door file's length, the door file, and
// HAMUSERS.DAT. The choices: bit 0 CTDLDOOR.DAT (else DORINFO1.DEF), bit 1 the names
// in capitals, bit 2 DOOR32.SYS over both; bits 3 and 4 where the file is (1 the
// directory DOOR= names, 2 the file DOOR= names, else here); bit 5 the other door
// files laid beside it; bits 6 and 7 the node of a DORINFOn.DEF that DOOR= names,
// less one.
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bbsfiles/callsign.h"
#include "bbsfiles/door_info.h"
#include "bbsfiles/text_file.h"
#include "bbsfiles/users_list.h"
#include "dos_text.h"
#include "fake_driver.h"
#include "fuzz_input.h"
#include "scratch_cwd.h"
#include "session/session.h"

namespace {

namespace fs = std::filesystem;

enum class Kind { ctdldoor, dorinfo, door32 };
enum class Where { here, in_door_directory, named_by_door };

// The order in which a directory's door files are looked for.
constexpr Kind IN_ORDER[] = {Kind::ctdldoor, Kind::dorinfo, Kind::door32};

// What lies beside the door file when the choices say so: a door file of each other
// kind, whose every line is this.
constexpr std::string_view DECOY_LINE = "Decoy Line";

void write_bytes(const fs::path& name, std::string_view bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything the input before left in the scratch directory.
void clear_directory()
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(".", ec))
        fs::remove_all(entry.path(), ec);
}

std::string name_of(Kind kind, bool upper_case, int node)
{
    std::string name = kind == Kind::ctdldoor ? "ctdldoor.dat"
                       : kind == Kind::door32 ? "door32.sys"
                                              : "dorinfo" + std::to_string(node) + ".def";
    if (upper_case)
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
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

std::string expected_name(Kind kind, std::string_view door)
{
    const std::vector<std::string> lines = dos_lines(door);
    switch (kind) {
    case Kind::ctdldoor: return field_value(lines, 0, 30);
    case Kind::door32: return field_value(lines, 5, NAME_SIZE);
    case Kind::dorinfo: break;
    }
    const std::string joined = field_value(lines, 6, 30) + " " + field_value(lines, 7, 30);
    return joined.substr(0, NAME_SIZE - 1);
}

std::string whole_line(const std::vector<std::string>& lines, std::size_t index)
{
    return index < lines.size() ? lines[index] : "";
}

// A line longer than the reader keeps.
bool too_long(const std::vector<std::string>& lines, std::size_t index)
{
    return whole_line(lines, index).size() > LINE_BOUND;
}

std::string expected_full_name(Kind kind, std::string_view door)
{
    const std::vector<std::string> lines = dos_lines(door);
    switch (kind) {
    case Kind::ctdldoor: return too_long(lines, 0) ? "" : whole_line(lines, 0);
    case Kind::door32: return too_long(lines, 5) ? "" : whole_line(lines, 5);
    case Kind::dorinfo: break;
    }
    if (too_long(lines, 6) || too_long(lines, 7))
        return "";
    return whole_line(lines, 6) + " " + whole_line(lines, 7);
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// A DOOR32.SYS number line: blanks, at most one sign, decimal digits, blanks; a value
// a long holds.
std::optional<long> expected_number(const std::vector<std::string>& lines, std::size_t index)
{
    if (too_long(lines, index))
        return std::nullopt;
    std::string_view s = index < lines.size() ? std::string_view(lines[index]) : std::string_view();
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    // Counted towards the negative side, which holds one more than the positive.
    long value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const long digit = c - '0';
        if (value < (LONG_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative && value == LONG_MIN)
        return std::nullopt;
    return negative ? value : -value;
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
        if (!name.empty() && listed.size() <= LINE_BOUND && same_name(listed, name)) {
            result.authorised = is_callsign(call);
            result.call = result.authorised ? call : "";
            break;
        }
    }
    return result;
}

// The door files of the other kinds beside the one read: those after it in the
// order (the ones before would be read instead), or all of them beside a file DOOR=
// names; and with DOOR=, one of every kind in the current directory.
void lay_decoys(const fs::path& dir, Kind kind, bool upper_case, Where where)
{
    std::string decoy;
    for (int i = 0; i < 8; ++i)
        decoy += std::string(DECOY_LINE) + "\r\n";
    bool after = false;
    for (Kind other : IN_ORDER) {
        if (where != Where::here)
            write_bytes(name_of(other, upper_case, 1), decoy);
        if (other == kind) {
            after = true;
            continue;
        }
        if (after || where == Where::named_by_door)
            write_bytes(dir / name_of(other, !upper_case, 1), decoy);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const InScratchDir directory("korvelin-fuzz-door");

    FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const Kind kind = (choice & 4) != 0 ? Kind::door32 : (choice & 1) != 0 ? Kind::ctdldoor : Kind::dorinfo;
    const bool upper_case = (choice & 2) != 0;  // as a BBS writes the names
    const int where_bits = (choice >> 3) & 3;
    const Where where = where_bits == 1   ? Where::in_door_directory
                        : where_bits == 2 ? Where::named_by_door
                                          : Where::here;
    const bool decoys = (choice & 0x20) != 0;
    const int node = where == Where::named_by_door ? 1 + (choice >> 6) : 1;
    const std::string door(input.take(input.below_or(0xFFFF)));
    const std::string users(input.rest());

    clear_directory();
    const fs::path dir = where == Where::here ? fs::path(".") : fs::path("node");
    if (where != Where::here)
        fs::create_directory(dir);
    write_bytes(dir / name_of(kind, upper_case, node), door);
    if (decoys)
        lay_decoys(dir, kind, upper_case, where);
    write_bytes(upper_case ? "HAMUSERS.DAT" : "hamusers.dat", users);

    FakeDriver fake;
    session = Session{};
    set_field(session.my_call, "CMDLINE");
    // DOOR= names the file in capitals whatever case it has on disk.
    if (where == Where::in_door_directory)
        session.door_path = "node";
    else if (where == Where::named_by_door)
        session.door_path = "node/" + name_of(kind, true, node);
    const DoorLine line = find_door_info().line;
    FUZZ_REQUIRE(terminated(session.user_name, sizeof session.user_name), "user_name runs past its field");
    const std::string name = expected_name(kind, door);
    FUZZ_REQUIRE(session.user_name == name,
                 "user_name \"" + printable(session.user_name) + "\", not \"" + printable(name) + "\"");
    const std::string full_name = expected_full_name(kind, door);
    FUZZ_REQUIRE(session.full_name == full_name,
                 "full_name \"" + printable(session.full_name) + "\", not \"" + printable(full_name) + "\"");
    FUZZ_REQUIRE(line.from_door32 == (kind == Kind::door32), "the name taken from the wrong door file");
    const std::vector<std::string> door_lines = dos_lines(door);
    const std::optional<long> comm = kind == Kind::door32 ? expected_number(door_lines, 0) : std::nullopt;
    const std::optional<long> handle = kind == Kind::door32 ? expected_number(door_lines, 1) : std::nullopt;
    FUZZ_REQUIRE(line.comm_type == comm, "comm type " + (line.comm_type ? std::to_string(*line.comm_type) : "none") +
                                             " from \"" + printable(whole_line(door_lines, 0)) + "\"");
    FUZZ_REQUIRE(line.handle == handle, "handle " + (line.handle ? std::to_string(*line.handle) : "none") + " from \"" +
                                            printable(whole_line(door_lines, 1)) + "\"");

    check_users_file();
    FUZZ_REQUIRE(session.users_file_present == 1, "HAMUSERS.DAT not found");
    const std::vector<std::string> lines = dos_lines(users);
    const std::string station = whole_line(lines, 0);
    if (!is_callsign(station))
        return 0;
    find_caller();
    FUZZ_REQUIRE(terminated(session.my_call, sizeof session.my_call), "my_call runs past its field");
    FUZZ_REQUIRE(terminated(session.caller_call, sizeof session.caller_call), "caller_call runs past its field");

    FUZZ_REQUIRE(session.my_call == station,
                 "my_call \"" + printable(session.my_call) + "\", not \"" + printable(station) + "\"");
    const Listed listed = expected_listing(users, full_name);
    FUZZ_REQUIRE(session.caller_authorised == (listed.authorised ? 1 : 0),
                 std::string(listed.authorised ? "a listed caller turned away: " : "a caller let in: ") +
                     printable(name));
    FUZZ_REQUIRE(session.caller_call == listed.call,
                 "caller_call \"" + printable(session.caller_call) + "\", not \"" + printable(listed.call) + "\"");
    return 0;
}
