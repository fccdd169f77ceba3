// The TNC server's settings file (--config): the real binary started from one, the
// command line over it, a table of files it refuses and the one line it says for each,
// and the file the package installs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "options.h"
#include "other_user.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;

const std::string SHIPPED = std::string(KORVELIN_SOURCE_DIR) + "/packaging/tnc.conf";

std::string real_path(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string real = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return real;
}

// The name an option or a setting starts `text` with: lower-case letters and dashes.
std::string leading_name(std::string_view text)
{
    const std::size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-");
    return std::string(text.substr(0, end));
}

// The callsign the TNC of a running server has, as its MYCALL command shows it.
bool shows_mycall(const Sim& sim, const std::string& call)
{
    Client c(sim.port());
    c.start_rfc2217();
    if (!c.wait_for("cmd:"))
        return false;
    c.send("mycall\r");
    return c.wait_for("MYCALL " + call);
}

TEST(TncServerSettings, StartsFromItsFileAndTheCommandLineWins)
{
    TempDir dir;
    // Comments, blank lines, blanks around the words, CR LF line ends, and a setting
    // given twice: the last counts.
    dir.write("tnc.conf", "# the station's TNC\n"
                          "\n"
                          "  port-file = " +
                              dir.file("from-file") +
                              "   # where the door looks\r\n"
                              "mycall = N0OLD\n"
                              "mycall=n0tnc\n"
                              "deterministic = on\n"
                              "link-ms = 20\n"
                              "no-pace = on\n");
    {
        Sim sim({"--config", dir.file("tnc.conf")});
        ASSERT_GT(sim.port(), 0) << sim.stderr_text();
        EXPECT_EQ(read_file(dir.file("from-file")), std::to_string(sim.port()) + "\n");
        EXPECT_TRUE(shows_mycall(sim, "N0TNC"));
        EXPECT_EQ(sim.stderr_text(), "");
    }
    // The command line wins, before --config or after it.
    Sim sim({"--mycall", "N0CMD", "--config", dir.file("tnc.conf"), "--port-file", dir.file("from-command-line")});
    ASSERT_GT(sim.port(), 0) << sim.stderr_text();
    EXPECT_EQ(read_file(dir.file("from-command-line")), std::to_string(sim.port()) + "\n");
    EXPECT_TRUE(shows_mycall(sim, "N0CMD"));
}

// A flag is on or off, and of a setting given twice the last counts: off after on
// leaves the flag out, and a flag of the command line is on whatever the file says.
TEST(TncServerSettings, FlagsAreOnOrOff)
{
    TempDir dir;
    dir.write("tnc.conf", "deterministic = on\ndeterministic = off\nno-pace = on\nxflow = off\nmailbox = off\n");
    Options o;
    std::string error;
    ASSERT_EQ(parse_options({"--config", dir.file("tnc.conf")}, o, error), ParseResult::run) << error;
    EXPECT_FALSE(o.tnc.deterministic);
    EXPECT_FALSE(o.pace);
    EXPECT_FALSE(o.tnc.xflow);
    EXPECT_FALSE(o.tnc.mailbox_answers);

    dir.write("tnc.conf", "deterministic = off\n");
    Options cmd;
    ASSERT_EQ(parse_options({"--deterministic", "--config", dir.file("tnc.conf")}, cmd, error), ParseResult::run)
        << error;
    EXPECT_TRUE(cmd.tnc.deterministic);

    // --config names a file, always.
    Options none;
    EXPECT_EQ(parse_options({"--config", ""}, none, error), ParseResult::error);
    EXPECT_EQ(error, "bad value '' for --config: a file is needed");

    // A link to the file, in a directory of ours, is followed.
    dir.write("real.conf", "port = 2217\n");
    ASSERT_EQ(::symlink(dir.file("real.conf").c_str(), dir.file("link.conf").c_str()), 0);
    Options linked;
    ASSERT_EQ(parse_options({"--config", dir.file("link.conf")}, linked, error), ParseResult::run) << error;
    EXPECT_EQ(linked.port, 2217);
}

// One file the server refuses: how it is made in a fresh directory, and the line said
// after "tncsim: " (PATH standing for the file's path, DIR for its directory's real
// path); `as_root` cases need root, who alone can make another user's files.
struct BadFile {
    const char* what;
    std::string bytes;
    std::function<void(const std::string& path)> make;
    std::string says;
    bool as_root = false;
};

void no_more(const std::string&) {}

void mode(const std::string& path, mode_t m)
{
    ASSERT_EQ(::chmod(path.c_str(), m), 0) << path;
}

void others_own(const std::string& path)
{
    ASSERT_EQ(::lchown(path.c_str(), OTHER_UID, OTHER_GID), 0) << path;
}

std::vector<BadFile> bad_files()
{
    const std::string callsign_needed = "a callsign such as N0CALL or N0CALL-7 is needed";
    return {
        {"an unknown setting", "port = 2217\nprot = 5\n", no_more, "PATH:2: unknown setting \"prot\""},
        {"a bad number", "# the port\nport = 99999\n", no_more,
         "PATH:2: bad value \"99999\" for port: a port number 0 to 65535 is needed"},
        {"a flag neither on nor off", "deterministic = yes\n", no_more,
         "PATH:1: bad value \"yes\" for deterministic: on or off is needed"},
        {"a line with no equals sign", "\n\nport 2217\n", no_more,
         "PATH:3: no \"=\" in \"port 2217\": a setting is name = value"},
        {"no name", " = 5\n", no_more, "PATH:1: no name before \"=\": a setting is name = value"},
        {"an empty value that is none", "address =\n", no_more,
         "PATH:1: bad value \"\" for address: an address is needed"},
        {"an option with its dashes", "--port = 2217\n", no_more, "PATH:1: unknown setting \"--port\""},
        {"config is no setting", "config = other.conf\n", no_more, "PATH:1: unknown setting \"config\""},
        {"help is no setting", "help = on\n", no_more, "PATH:1: unknown setting \"help\""},
        {"CR LF line ends", "port = 2217\r\nprot = 1\r\n", no_more, "PATH:2: unknown setting \"prot\""},
        {"control bytes made safe", "mycall = \x1b[2J\x07\n", no_more,
         "PATH:1: bad value \"\\x1b[2J\\x07\" for mycall: " + callsign_needed},
        {"a long line cut short", "mycall = " + std::string(200, 'A') + "\n", no_more,
         "PATH:1: bad value \"" + std::string(60, 'A') + "\"... for mycall: " + callsign_needed},
        {"no file", "", [](const std::string& p) { ::unlink(p.c_str()); },
         "PATH: cannot be read: No such file or directory"},
        {"a directory", "",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0700);
         },
         "PATH: not a regular file"},
        {"a FIFO, which nobody writes", "",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkfifo(p.c_str(), 0600);
         },
         "PATH: not a regular file"},
        {"a device", "",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0);
         },
         "PATH: not a regular file"},
        {"writable by others", "port = 2217\n", [](const std::string& p) { mode(p, 0666); },
         "PATH: writable by other users (mode 0666)"},
        {"writable by its group", "port = 2217\n", [](const std::string& p) { mode(p, 0664); },
         "PATH: writable by other users (mode 0664)"},
        {"in a directory others may write to", "port = 2217\n",
         [](const std::string& p) { mode(p.substr(0, p.rfind('/')), 0777); },
         "PATH: its directory DIR is writable by other users (mode 0777)"},
        {"a link in a directory others may write to, to a good file", "",
         [](const std::string& p) {
             const std::string dir = p.substr(0, p.rfind('/'));
             ::unlink(p.c_str());
             ASSERT_EQ(::mkdir((dir + "/good").c_str(), 0700), 0);
             write_file(dir + "/good/tnc.conf", "port = 2217\n");
             ASSERT_EQ(::symlink((dir + "/good/tnc.conf").c_str(), p.c_str()), 0);
             mode(dir, 0777);
         },
         "PATH: its directory DIR is writable by other users (mode 0777)"},
        {"too large", std::string((1 << 20) + 1, '#'), no_more, "PATH: too large for a settings file (1048577 bytes)"},
        {"another user's", "port = 2217\n", others_own, "PATH: owned by another user (uid 65534)", true},
        {"in another user's directory", "port = 2217\n",
         [](const std::string& p) { others_own(p.substr(0, p.rfind('/'))); },
         "PATH: its directory DIR is owned by another user (uid 65534)", true},
        {"another user's link to a good file", "",
         [](const std::string& p) {
             const std::string dir = p.substr(0, p.rfind('/'));
             ::unlink(p.c_str());
             write_file(dir + "/good.conf", "port = 2217\n");
             ASSERT_EQ(::symlink((dir + "/good.conf").c_str(), p.c_str()), 0);
             others_own(p);
         },
         "PATH: a link of another user's (uid 65534)", true},
    };
}

std::string with_paths(std::string says, const std::string& path, const std::string& dir)
{
    for (std::size_t at; (at = says.find("PATH")) != std::string::npos;)
        says.replace(at, 4, path);
    for (std::size_t at; (at = says.find("DIR")) != std::string::npos;)
        says.replace(at, 3, dir);
    return says;
}

TEST(TncServerSettings, ABadFileIsSaidInOneLineAndTheServerExits1)
{
    for (const BadFile& bad : bad_files()) {
        SCOPED_TRACE(bad.what);
        if (bad.as_root && !can_act_as_another_user())
            continue;
        TempDir dir;
        const std::string path = dir.file("tnc.conf");
        write_file(path, bad.bytes);
        bad.make(path);
        std::string out;
        EXPECT_EQ(run_to_end("--config '" + path + "'", out), 1);
        EXPECT_EQ(out, "tncsim: " + with_paths(bad.says, path, real_path(dir.path())) + "\n");
        Options o;
        std::string error;
        EXPECT_EQ(parse_options({"--config", path}, o, error), ParseResult::bad_config) << error;
        mode(dir.path(), 0700);
    }
}

// What only another user meets: a file of root's, 0600, cannot be read.
TEST(TncServerSettings, AFileThatCannotBeRead)
{
    if (!can_act_as_another_user())
        GTEST_SKIP() << "only root can run the server as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_file(dir.file("tnc.conf"), "port = 2217\n");
    ASSERT_EQ(::chmod(dir.file("tnc.conf").c_str(), 0600), 0);
    const Ran r = run_as_other_user({TNCSIM_BINARY, "--config", dir.file("tnc.conf")}, WAIT_MS);
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_EQ(r.out, "tncsim: " + dir.file("tnc.conf") + ": cannot be read: Permission denied\n");
}

// The file the package installs as /etc/korvelin/tnc.conf: it names every option of the
// command line (bar config and help) on a line of its own, commented out, so that the
// file as it is sets nothing; and each of those lines, its "#" taken away, is one the
// server takes.
TEST(TncServerSettings, TheInstalledFileNamesEverySettingAtAValueTheServerTakes)
{
    std::set<std::string> options;
    std::istringstream usage(USAGE);
    for (std::string line; std::getline(usage, line);) {
        const std::string name = line.starts_with("  --") ? leading_name(line.substr(4)) : "";
        if (!name.empty() && name != "config" && name != "help")
            options.insert(name);
    }
    ASSERT_GT(options.size(), 10u);

    std::vector<ConfigSetting> settings;
    std::string error;
    ASSERT_TRUE(read_config(SHIPPED, settings, error)) << error;
    EXPECT_TRUE(settings.empty()) << SHIPPED << ":" << settings.front().line << " is not commented out";

    TempDir dir;
    std::set<std::string> named;
    std::ifstream in(SHIPPED);
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.starts_with("#") ? leading_name(line.substr(1)) : "";
        if (name.empty() || !line.substr(1 + name.size()).starts_with(" = "))
            continue;
        SCOPED_TRACE(line);
        EXPECT_TRUE(options.contains(name)) << "no such option";
        named.insert(name);
        dir.write("one.conf", line.substr(1) + "\n");
        Options one;
        EXPECT_EQ(parse_options({"--config", dir.file("one.conf")}, one, error), ParseResult::run) << error;
    }
    for (const std::string& option : options)
        EXPECT_TRUE(named.contains(option)) << SHIPPED << " does not name --" << option;
}

}  // namespace
