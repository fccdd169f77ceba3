#include "bbsfiles/door_info.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bbsfiles/text_file.h"
#include "seam/ascii.h"
#include "seam/dos_files.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"
#include "session/audit.h"
#include "session/session.h"

namespace {

// Each name line of CTDLDOOR.DAT and DORINFO1.DEF gives at most its first 29 characters.
constexpr int NAME_PART_SIZE = 30;

// DORINFO1.DEF lines 1 to 6 belong to the BBS: the line, the speed, the sysop...
constexpr int DORINFO_SKIPPED_LINES = 6;

// DOOR32.SYS: comm type and handle on lines 1 and 2, the caller's real name on line 6.
constexpr int DOOR32_LINES_BEFORE_NAME = 3;  // lines 3 to 5: speed, BBS, user number

// A name line as the session shows and logs it: its first 29 characters, up to a NUL.
std::string cut(const std::string& line)
{
    const std::string part = line.substr(0, NAME_PART_SIZE - 1);
    return part.substr(0, part.find('\0'));
}

enum class DoorKind { ctdldoor, dorinfo, door32 };

constexpr const char* CTDLDOOR = "ctdldoor.dat";
constexpr const char* DORINFO = "dorinfo1.def";
constexpr const char* DOOR32 = "door32.sys";

// The door files looked for in a directory, in this order: the first found is read.
struct DoorFile {
    DoorKind kind;
    const char* name;
};
constexpr DoorFile IN_ORDER[] = {
    {DoorKind::ctdldoor, CTDLDOOR}, {DoorKind::dorinfo, DORINFO}, {DoorKind::door32, DOOR32}};

[[noreturn]] void give_up()
{
    if (!session.local_mode)
        fossil_watchdog(session.bbs_port, 0);
    end_program(EXIT_STARTUP);
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The kind of door file a name given with DOOR= is, by its last part in any case:
// CTDLDOOR.DAT, DOOR32.SYS, or DORINFOn.DEF for any node n.
std::optional<DoorKind> kind_of_name(std::string_view path)
{
    std::string name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
    for (char& c : name)
        c = lower(c);
    if (name == CTDLDOOR)
        return DoorKind::ctdldoor;
    if (name == DOOR32)
        return DoorKind::door32;
    if (name.size() == 12 && name.rfind("dorinfo", 0) == 0 && name.substr(8) == ".def")
        return DoorKind::dorinfo;
    return std::nullopt;
}

// A whole line that is a decimal number with at most one sign, blanks around it
// allowed; a line longer than the reader keeps is none.
std::optional<long> number_line(TextFile& file)
{
    std::string line;
    file.read_line(line);
    if (file.line_cut())
        return std::nullopt;
    std::string_view s(line);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    // from_chars takes a minus sign, not a plus.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-')
        s.remove_prefix(1);
    long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// The name is kept twice: cut to its fields, as it is shown and logged, and whole, as
// HAMUSERS.DAT is searched for it. A long name matched on its cut form would let a
// caller in under a listed operator's shorter name; so a name line longer than the
// reader keeps gives no whole name at all, and an empty one matches nobody.

// The next line, and whether it was all read: true unless it was longer than kept.
bool whole_line(TextFile& file, std::string& line)
{
    file.read_line(line);
    return !file.line_cut();
}

// CTDLDOOR.DAT: the name on line 1.
DoorLine read_ctdldoor(TextFile& file)
{
    std::string line;
    const bool whole = whole_line(file, line);
    session.full_name = whole ? line : std::string();
    set_field(session.user_name, cut(line).c_str());
    return {};
}

// DORINFO1.DEF: first name on line 7, last name on line 8. A shorter file gives its
// missing lines as empty; the joined name is cut to what user_name holds.
DoorLine read_dorinfo(TextFile& file)
{
    std::string line;
    for (int i = 0; i < DORINFO_SKIPPED_LINES; ++i)
        file.read_line(line);
    std::string first;
    const bool first_whole = whole_line(file, first);
    const bool last_whole = whole_line(file, line);
    session.full_name = first_whole && last_whole ? first + ' ' + line : std::string();
    set_field(session.user_name, (cut(first) + ' ' + cut(line)).c_str());
    return {};
}

// DOOR32.SYS: the comm type and the handle, and the real name on line 6, shown as much
// of it as user_name holds (a missing line is empty, as in the other files).
DoorLine read_door32(TextFile& file)
{
    DoorLine door;
    door.from_door32 = true;
    door.comm_type = number_line(file);
    door.handle = number_line(file);
    std::string line;
    for (int i = 0; i < DOOR32_LINES_BEFORE_NAME; ++i)
        file.read_line(line);
    const bool whole = whole_line(file, line);
    session.full_name = whole ? line : std::string();
    set_field(session.user_name, line.c_str());
    return door;
}

DoorLine read_kind(DoorKind kind, TextFile& file)
{
    switch (kind) {
    case DoorKind::ctdldoor: return read_ctdldoor(file);
    case DoorKind::dorinfo: return read_dorinfo(file);
    case DoorKind::door32: return read_door32(file);
    }
    return {};
}

const char* const NONE_IN_DIRECTORY = "\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
                                      "At least one of these must be in this directory!\n";
const char* const ERRORLEVEL_1 = "Exiting with ERRORLEVEL 1.\n";

DoorRead not_found(const std::string& path, std::string refusal, std::string why)
{
    DoorRead read;
    read.path = path;
    read.refusal = std::move(refusal) + ERRORLEVEL_1;
    read.why = std::move(why);
    return read;
}

DoorRead found(const std::string& path, DoorKind kind, TextFile& file)
{
    DoorRead read;
    read.found = true;
    read.path = path;
    read.line = read_kind(kind, file);
    return read;
}

// DOOR= named one file: that file, of the kind its name says.
DoorRead read_named_file(const std::string& path)
{
    const std::optional<DoorKind> kind = kind_of_name(path);
    if (!kind)
        return not_found(path,
                         "\nDOOR=" + path +
                             " is no door information file: its name must be CTDLDOOR.DAT, DORINFO1.DEF or "
                             "DOOR32.SYS.\n",
                         "DOOR=" + printable(path) +
                             " is no door information file: its name must be CTDLDOOR.DAT, DORINFO1.DEF or "
                             "DOOR32.SYS.");
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file_path = dos_path_in(dir, path.substr(dir.size()));
    TextFile file;
    if (!file.open(file_path.c_str()))
        return not_found(path, "\nFile " + path + " not found.\n",
                         "The door file " + printable(path) + " is not there (or is no regular file).");
    return found(file_path, *kind, file);
}

}  // namespace

DoorRead find_door_info()
{
    const std::string given = session.door_path;
    if (!given.empty() && !dos_is_directory(given))
        return read_named_file(given);

    // In the directory DOOR= names, or the current one: CTDLDOOR.DAT first, and the
    // others only when the ones before them are not there.
    TextFile file;
    for (const DoorFile& door : IN_ORDER) {
        const std::string path = dos_path_in(given, door.name);
        if (file.open(path.c_str()))
            return found(path, door.kind, file);
    }
    const std::string where = given.empty() ? std::string("the current directory") : printable(given);
    return not_found(given, NONE_IN_DIRECTORY,
                     "No door file: neither CTDLDOOR.DAT, DORINFO1.DEF nor DOOR32.SYS is in " + where + ".");
}

void use_door_line(const DoorLine& line)
{
    const int port = session.bbs_port;
    if (!line.from_door32 || port < 0 || port_named(port))
        return;
    std::string value;
    if (line.handle == -1L || line.handle == 0L) {
        value = "stdio";
    } else if (line.comm_type != COMM_TELNET) {
        return;  // a serial or local line: the port is what it would be without the file
    } else if (line.handle && is_connected_stream(*line.handle)) {
        value = "fd:" + std::to_string(*line.handle) + "?telnet";
    } else {
        const std::string handle = line.handle ? std::to_string(*line.handle) : std::string("none");
        const std::string why = "DOOR32.SYS gives the Telnet caller's socket as handle " + handle +
                                ", which is no connected stream socket.";
        audit_turned_away(why);
        fatal_printf("\n%s\nSet %s to the caller's line.\nExiting with ERRORLEVEL 1.\n", why.c_str(),
                     ("FOSSIL_COM" + std::to_string(port + 1)).c_str());
        give_up();
    }
    std::string why;
    if (!name_port(port, value, why)) {
        const std::string said =
            "Cannot use DOOR32.SYS's line " + value + " for BBS=" + std::to_string(port + 1) + ": " + why;
        audit_turned_away(said);
        fatal_printf("\n%s\n", said.c_str());
        give_up();
    }
}
