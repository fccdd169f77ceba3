// HAMUSERS.DAT: the station callsign, the search of the name lines for the caller, the
// end marker, whole names, callsigns a TNC would refuse, and a list that is there but
// cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bbsfiles/text_file.h"
#include "bbsfiles/users_list.h"
#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "scratch_dir.h"
#include "session/session.h"

namespace {

class UsersListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = Session{};
        set_field(session.my_call, "CMDLINE");
    }

    // The caller's name as the door file gave it: whole, and cut into its field.
    static void set_caller_name(const std::string& name)
    {
        // Both forms are set because they differ for a long name. The search goes by the whole
        // one: 39 N's do not match a line of 39 N's and EXTRA, but the 44-character name does,
        // though its cut form is the same 39 N's.
        session.full_name = name;
        set_field(session.user_name, name.c_str());
    }

    FakeDriver fake;
    ScratchCwd dir_{"korvelin-users"};
};

TEST_F(UsersListTest, PresentWhateverTheCaseOfItsName)
{
    // The directory is still empty here, so the first call must give 0. The second call must look
    // again rather than keep that answer.
    check_users_file();
    EXPECT_EQ(session.users_file_present, 0);
    write_file("HAMUSERS.DAT", "W1AW\n");
    check_users_file();
    EXPECT_EQ(session.users_file_present, 1);
}

struct SearchCase {
    const char* what;
    // Cases may leave out the marker or the last line end, since the end of the file or a Ctrl-Z
    // ends the list too.
    std::string file;
    std::string user_name;
    int authorised;
    // Empty whenever the caller is not let in, so no callsign of a skipped or rejected entry stays
    // behind.
    const char* caller_call;
    const char* my_call;
};

class Search : public UsersListTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsTheCallerOnANameLine)
{
    const SearchCase& c = GetParam();
    // The list and the caller's name must both be in place before find_caller, which takes no
    // arguments and leaves its results in the session.
    write_file("hamusers.dat", c.file);
    set_caller_name(c.user_name);
    find_caller();
    EXPECT_EQ(session.caller_authorised, c.authorised) << c.what;
    EXPECT_STREQ(session.caller_call, c.caller_call) << c.what;
    EXPECT_STREQ(session.my_call, c.my_call) << c.what;
    // Row 0 means that no row shows the text. A caller who is merely not listed must not be
    // reported as a file that failed to read.
    EXPECT_EQ(fake.row_showing("cannot be read"), 0) << c.what;
}

const std::string LIST = "W1AW\r\nJohn Smith\r\nN0CALL\r\nMary Jones\r\nk2xyz\r\nLAST ONE\r\nLate Comer\r\nW9LATE\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Search, ::testing::Values(
    SearchCase{"a to z match whatever the case", LIST, "JOHN SMITH", 1, "N0CALL", "W1AW"},
    SearchCase{"the second pair, the callsign's case kept", LIST, "mary jones", 1, "k2xyz", "W1AW"},
    SearchCase{"not listed: my_call still from line 1", LIST, "Fred Bloggs", 0, "", "W1AW"},
    SearchCase{"blanks are exact", LIST, "JOHN  SMITH", 0, "", "W1AW"},
    SearchCase{"no trimming", LIST, "John Smith ", 0, "", "W1AW"},
    SearchCase{"after the marker: never found", LIST, "Late Comer", 0, "", "W1AW"},
    SearchCase{"the marker lets nobody in", LIST, "LAST ONE", 0, "", "W1AW"},
    // The safety change: callsign lines are never taken for names.
    SearchCase{"a listed callsign as user name", LIST, "N0CALL", 0, "", "W1AW"},
    SearchCase{"a listed callsign in other case", LIST, "K2XYZ", 0, "", "W1AW"},
    SearchCase{"a callsign line equal to a later name",
               "W1AW\nAlice\nBob\nBob\nW2BOB\nLAST ONE\n", "Bob", 1, "W2BOB", "W1AW"},
    SearchCase{"the marker in other case is a name",
               "W1AW\nlast one\nW1LO\nJohn\nW1J\nLAST ONE\n", "John", 1, "W1J", "W1AW"},
    SearchCase{"a name spelling the marker in other case", "W1AW\nLast One\nW1LO\nLAST ONE\n",
               "LAST ONE", 1, "W1LO", "W1AW"},
    SearchCase{"the marker on a callsign line ends the search",
               "W1AW\nJohn\nLAST ONE\nMary\nW2M\n", "Mary", 0, "", "W1AW"},
    SearchCase{"a name whose callsign line is the marker is not let in",
               "W1AW\nJohn\nLAST ONE\n", "John", 0, "", "W1AW"},
    SearchCase{"no marker, not listed: the end of the file", "W1AW\nJohn\nW1J\nMary\nW2M\n",
               "Fred", 0, "", "W1AW"},
    SearchCase{"no marker, the last pair", "W1AW\nJohn\nW1J\nMary\nW2M", "Mary", 1, "W2M", "W1AW"},
    SearchCase{"a 9-character callsign with its SSID", "W1AW-1\nJohn\nW1J\nMary\nAB1CDE-15", "Mary", 1,
               "AB1CDE-15", "W1AW-1"},
    SearchCase{"a callsign cut to 11, the next line still a name",
               "W1AW\nJohn\nW1JJJJJJJJJJJJJ\nMary\nW2M\n", "Mary", 1, "W2M", "W1AW"},
    SearchCase{"a name line is compared whole, not its first 39",
               "W1AW\n" + std::string(39, 'N') + "EXTRA\nW1N\n", std::string(39, 'N'), 0, "", "W1AW"},
    SearchCase{"a name longer than 39 against the whole line",
               "W1AW\n" + std::string(39, 'N') + "EXTRA\nW1N\n", std::string(39, 'N') + "extra", 1, "W1N", "W1AW"},
    SearchCase{"a name line longer than the reader keeps matches nothing, not even its cut form",
               "W1AW\n" + std::string(LINE_BOUND, 'N') + "EXTRA\nW1N\n", std::string(LINE_BOUND, 'N'), 0, "",
               "W1AW"},
    SearchCase{"after a name line of many kilobytes the pairs go on",
               "W1AW\n" + std::string(16 * LINE_BOUND, 'N') + "\nW1N\nJohn\nW1J\n", "John", 1, "W1J", "W1AW"},
    SearchCase{"an empty name never matches, an empty name line neither", "W1AW\n\nW0E\n", "", 0, "", "W1AW"},
    SearchCase{"ctrl-z ends the list", "W1AW\nJohn\nW1J\x1A\nMary\nW2M\n", "Mary", 0, "", "W1AW"},
    SearchCase{"only a to z fold", "W1AW\n\xC4rger\nW1AE\n", "\xE4rger", 0, "", "W1AW"}
), CaseName{});
// clang-format on

TEST_F(UsersListTest, AFileInCapitalsIsSearched)
{
    // Searching must find the file whatever the case of its name, just as the check for its
    // presence does. Otherwise a list could be reported present and yet let nobody in.
    write_file("HAMUSERS.DAT", LIST);
    set_caller_name("John Smith");
    find_caller();
    EXPECT_EQ(session.caller_authorised, 1);
    EXPECT_STREQ(session.caller_call, "N0CALL");
}

// A callsign line that a TNC would refuse: the caller is not let in, and the sysop
// reads in red on the local screen, and on standard error, which line of which file
// and whose entry it is. The list is still the station's: my_call comes from line 1.
struct UnusableCase {
    // In each case the name does match. Only the callsign after it is at fault, which sets these
    // apart from callers who are not listed.
    const char* what;
    const char* file;
    // May differ in case from the list: "john" is looked up, but the message names John, as the
    // file spells it.
    const char* caller;
    const char* told;
};

// The end common to every message. It is kept apart because the screen is searched only for the
// part before it, while the text on standard error is compared to its last character.
const char* const RULE = " (1 to 6 letters and digits, optionally -0 to -15). The caller is turned away.";

class Unusable : public UsersListTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(Unusable, CallsignTurnsTheCallerAway)
{
    const UnusableCase& c = GetParam();
    write_file("hamusers.dat", c.file);
    set_caller_name(c.caller);
    set_text_color(YELLOW);
    find_caller();
    // A matching name alone is not enough: the rejected callsign must leave the caller both
    // unauthorised and without a call.
    EXPECT_EQ(session.caller_authorised, 0) << c.what;
    EXPECT_STREQ(session.caller_call, "") << c.what;
    EXPECT_STREQ(session.my_call, "W1AW") << c.what;
    const int r = fake.row_showing(c.told);
    // Stops the test here when the message is missing, since the attribute check below needs a
    // real row.
    ASSERT_NE(r, 0) << c.what << "\n" << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r) & 0x0F, RED) << c.what;
    // Red is for the message alone; text printed later must come out in yellow again.
    EXPECT_EQ(fake.screen.attr & 0x0F, YELLOW) << c.what;
    // An exact match, so the message appears once and nothing else is written. Control bytes
    // arrive as question marks: an escape sequence in the list is shown as "?[2J" and cannot act
    // on the sysop's terminal.
    EXPECT_EQ(fake.stderr_text, std::string(c.told) + RULE + "\n") << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Unusable, ::testing::Values(
    UnusableCase{"the name on the last line", "W1AW\nJohn\nW1J\nMary", "Mary",
                 "hamusers.dat line 5, the callsign of Mary, is not a callsign: \"\"" },
    UnusableCase{"seven characters before the SSID", "W1AW\nJohn\nW1ABCDE\n", "john",
                 "hamusers.dat line 3, the callsign of John, is not a callsign: \"W1ABCDE\""},
    UnusableCase{"an SSID of 16", "W1AW\nJohn\nW1J-16\n", "John",
                 "hamusers.dat line 3, the callsign of John, is not a callsign: \"W1J-16\""},
    UnusableCase{"a blank in it", "W1AW\nJohn\nW1 J\n", "John",
                 "hamusers.dat line 3, the callsign of John, is not a callsign: \"W1 J\""},
    UnusableCase{"control bytes shown as ?", "W1AW\nJo\x07hn\nW1\x1b[2J\x7f\n", "Jo\x07hn",
                 "hamusers.dat line 3, the callsign of Jo?hn, is not a callsign: \"W1?[2J?\""}
), CaseName{});
// clang-format on

// There but not readable (here: a directory of that name): the caller is not listed,
// my_call keeps its value, and the local screen says why in red.
TEST_F(UsersListTest, AListThatCannotBeReadLetsNobodyIn)
{
    // The presence check goes by the name alone and so accepts a directory. The failure only comes
    // out when find_caller tries to read it.
    std::filesystem::create_directory("HAMUSERS.DAT");
    check_users_file();
    EXPECT_EQ(session.users_file_present, 1);
    set_field(session.user_name, "John Smith");
    // Starting from 1 makes the 0 below meaningful: find_caller must clear the field itself, even
    // when it gives up before reading a line. Otherwise an earlier caller's permission would
    // stand.
    session.caller_authorised = 1;  // whatever it held
    find_caller();
    EXPECT_EQ(session.caller_authorised, 0);
    EXPECT_STREQ(session.caller_call, "");
    EXPECT_STREQ(session.my_call, "CMDLINE");
    // The message gives the name as it is on disk, here in capitals, and the system's own text for
    // the error.
    const int r = fake.row_showing("HAMUSERS.DAT cannot be read (Is a directory): the caller is taken as not listed.");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r) & 0x0F, 4);
    EXPECT_EQ(fake.screen.attr & 0x0F, 14);
}

// A read that fails: /proc/self/mem opens, but reading it at offset 0 fails.
TEST_F(UsersListTest, AReadErrorLetsNobodyIn)
{
    // Unlike the directory, this opens without error, so the failure must be noticed at the first
    // read and not be taken for an empty list.
    std::filesystem::create_symlink("/proc/self/mem", "hamusers.dat");
    set_field(session.user_name, "");
    find_caller();
    EXPECT_EQ(session.caller_authorised, 0);
    EXPECT_STREQ(session.my_call, "CMDLINE");
    EXPECT_NE(fake.row_showing("hamusers.dat cannot be read (Input/output error)"), 0) << fake.rows(1, 25);
}

}  // namespace
