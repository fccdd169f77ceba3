// HAMUSERS.DAT: the station callsign, the search of the name lines for the caller, the
// end marker, field cuts, and a list that is there but cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "case_names.h"
#include "bbsfiles/users_list.h"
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

    FakeDriver fake;
    ScratchCwd dir_{"korvelin-users"};
};

TEST_F(UsersListTest, PresentWhateverTheCaseOfItsName)
{
    check_users_file();
    EXPECT_EQ(session.users_file_present, 0);
    write_file("HAMUSERS.DAT", "W1AW\n");
    check_users_file();
    EXPECT_EQ(session.users_file_present, 1);
}

struct SearchCase {
    const char* what;
    std::string file;
    const char* user_name;
    int authorised;
    const char* caller_call;
    const char* my_call;
};

class Search : public UsersListTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsTheCallerOnANameLine)
{
    const SearchCase& c = GetParam();
    write_file("hamusers.dat", c.file);
    set_field(session.user_name, c.user_name);
    find_caller();
    EXPECT_EQ(session.caller_authorised, c.authorised) << c.what;
    EXPECT_STREQ(session.caller_call, c.caller_call) << c.what;
    EXPECT_STREQ(session.my_call, c.my_call) << c.what;
    EXPECT_EQ(fake.row_showing("cannot be read"), 0) << c.what;
}

const std::string LIST = "W1AW\r\nJohn Smith\r\nN0CALL\r\nMary Jones\r\nk2xyz\r\nLAST ONE\r\nLate Comer\r\nW9LATE\r\n";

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
    SearchCase{"the name on the last line: listed without a callsign", "W1AW\nJohn\nW1J\nMary",
               "Mary", 1, "", "W1AW"},
    SearchCase{"line 1 cut to 11, line 2 still the first name",
               "AB1CDEFGHIJKLMN\nJohn\nW1J\n", "John", 1, "W1J", "AB1CDEFGHIJ"},
    SearchCase{"a callsign cut to 11, the next line still a name",
               "W1AW\nJohn\nW1JJJJJJJJJJJJJ\nMary\nW2M\n", "Mary", 1, "W2M", "W1AW"},
    SearchCase{"the callsign given cut to 11", "W1AW\nJohn\nW1JJJJJJJJJJJJJ\n", "John", 1,
               "W1JJJJJJJJJ", "W1AW"},
    SearchCase{"a name line cut to 39 matches its first 39",
               "W1AW\n" + std::string(39, 'N') + "EXTRA\nW1N\n", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
               1, "W1N", "W1AW"},
    SearchCase{"an empty line 1", "\nJohn\nW1J\n", "John", 1, "W1J", ""},
    SearchCase{"an empty file", "", "John", 0, "", ""},
    SearchCase{"an empty name matches an empty name line", "W1AW\n\nW0EMPTY\n", "", 1, "W0EMPTY", "W1AW"},
    SearchCase{"ctrl-z ends the list", "W1AW\nJohn\nW1J\x1A\nMary\nW2M\n", "Mary", 0, "", "W1AW"},
    SearchCase{"only a to z fold", "W1AW\n\xC4rger\nW1AE\n", "\xE4rger", 0, "", "W1AW"}
), CaseName{});

TEST_F(UsersListTest, AFileInCapitalsIsSearched)
{
    write_file("HAMUSERS.DAT", LIST);
    set_field(session.user_name, "John Smith");
    find_caller();
    EXPECT_EQ(session.caller_authorised, 1);
    EXPECT_STREQ(session.caller_call, "N0CALL");
}

// There but not readable (here: a directory of that name): the caller is not listed,
// my_call keeps its value, and the local screen says why in red.
TEST_F(UsersListTest, AListThatCannotBeReadLetsNobodyIn)
{
    std::filesystem::create_directory("HAMUSERS.DAT");
    check_users_file();
    EXPECT_EQ(session.users_file_present, 1);
    set_field(session.user_name, "John Smith");
    session.caller_authorised = 1;  // whatever it held
    find_caller();
    EXPECT_EQ(session.caller_authorised, 0);
    EXPECT_STREQ(session.caller_call, "");
    EXPECT_STREQ(session.my_call, "CMDLINE");
    const int r = fake.row_showing("HAMUSERS.DAT cannot be read (Is a directory): the caller is taken as not listed.");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r) & 0x0F, 4);
    EXPECT_EQ(fake.console.screen.attr & 0x0F, 14);
}

// A read that fails: /proc/self/mem opens, but reading it at offset 0 fails.
TEST_F(UsersListTest, AReadErrorLetsNobodyIn)
{
    std::filesystem::create_symlink("/proc/self/mem", "hamusers.dat");
    set_field(session.user_name, "");
    find_caller();
    EXPECT_EQ(session.caller_authorised, 0);
    EXPECT_STREQ(session.my_call, "CMDLINE");
    EXPECT_NE(fake.row_showing("hamusers.dat cannot be read (Input/output error)"), 0) << fake.rows(1, 25);
}

}  // namespace
