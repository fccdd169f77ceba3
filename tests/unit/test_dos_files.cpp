// DOS names on a case-sensitive file system, and the one-write append of the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "case_names.h"
#include "file_size_limit.h"
#include "scratch_dir.h"
#include "seam/dos_files.h"

namespace {

// Runs the DOS-style lookup and the log append against real files in a scratch directory that is
// the current one, so the tests can use bare relative names. Lookup tests first put differently
// cased names on disk, then compare the path that comes back, including the lower-case name given
// when nothing matches. Append tests read the file back and also check the reason left in a string
// the caller passes in. Limits, FIFOs, a full device and forked writers stand for the ways an
// append can go wrong.
class DosFilesTest : public ::testing::Test {
protected:
    static void touch(const std::string& name) { write_file(name, "x"); }

    ScratchCwd dir_{"korvelin-dos"};
};

// One lookup: the files created beforehand, the name asked for and the exact path expected, which
// is still a name when no file matches.
struct NameCase {
    const char* what;
    std::vector<std::string> present;
    const char* asked;
    const char* found;
};

// googletest builds a new fixture for each case, so files made for one case cannot match in the
// next.
class DosPath : public DosFilesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DosPath, MatchesWhateverTheCase)
{
    const NameCase& c = GetParam();
    for (const auto& name : c.present)
        touch(name);
    // With tNC.LOG, Tnc.log and TNC.Log present, the expected TNC.Log is created last but comes
    // first in byte order, since capitals sort before small letters; creation order must not
    // decide. A name holding a slash comes back unchanged, while a bare TNC.LOG without a match
    // becomes tnc.log.
    EXPECT_EQ(dos_path(c.asked), c.found) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, DosPath, ::testing::Values(
    NameCase{"none: the lower-case name", {}, "tnc.log", "tnc.log"},
    NameCase{"none, asked in capitals: still lower case", {}, "TNC.LOG", "tnc.log"},
    NameCase{"capitals on disk", {"DORINFO1.DEF"}, "dorinfo1.def", "DORINFO1.DEF"},
    NameCase{"mixed case on disk", {"HamUsers.Dat"}, "hamusers.dat", "HamUsers.Dat"},
    NameCase{"exact match first", {"TNC.LOG", "tnc.log"}, "tnc.log", "tnc.log"},
    NameCase{"exact match first, in capitals", {"Tnc.Log", "TNC.LOG"}, "TNC.LOG", "TNC.LOG"},
    NameCase{"several in other cases: the same one each time", {"tNC.LOG", "Tnc.log", "TNC.Log"},
             "tnc.log", "TNC.Log"},
    NameCase{"other names are not matched", {"tnc.log.old", "xtnc.log", "tnc.lo"}, "tnc.log", "tnc.log"},
    NameCase{"only A to Z fold", {"\xC4" "BC.TXT"}, "\xE4" "bc.txt", "\xE4" "bc.txt"},
    NameCase{"a path is taken as it stands", {}, "Sub/File.TXT", "Sub/File.TXT"},
    NameCase{"empty", {}, "", ""}
), CaseName{});
// clang-format on

TEST_F(DosFilesTest, ADirectoryOrADanglingLinkIsFoundByName)
{
    std::filesystem::create_directory("APPLY.TXT");
    EXPECT_EQ(dos_path("apply.txt"), "APPLY.TXT");
    // The link's target does not exist, so a check that follows links would call it absent; the
    // match has to rest on the directory entry's name.
    std::filesystem::create_symlink("nowhere", "Tnc.Log");
    EXPECT_EQ(dos_path("tnc.log"), "Tnc.Log");
}

// The door file in a directory of the BBS's, as in the current one.
TEST_F(DosFilesTest, InAnotherDirectoryMatchesTheSameWay)
{
    std::filesystem::create_directory("node1");
    write_file("node1/DOOR32.SYS", "x");
    EXPECT_EQ(dos_path_in("node1", "door32.sys"), "node1/DOOR32.SYS");
    EXPECT_EQ(dos_path_in("node1/", "door32.sys"), "node1/DOOR32.SYS");
    // Without a match only the file name is put in lower case; the directory part stays as given.
    EXPECT_EQ(dos_path_in("node1", "DORINFO1.DEF"), "node1/dorinfo1.def");
    EXPECT_EQ(dos_path_in("no-such-dir", "door32.sys"), "no-such-dir/door32.sys");
    touch("DOOR32.SYS");
    // An empty directory means the current one, and no slash is put before the name.
    EXPECT_EQ(dos_path_in("", "door32.sys"), "DOOR32.SYS");
    EXPECT_TRUE(dos_is_directory("node1"));
    EXPECT_TRUE(dos_is_directory("node1/"));
    EXPECT_FALSE(dos_is_directory("node1/DOOR32.SYS"));
    EXPECT_FALSE(dos_is_directory("nothing"));
}

TEST_F(DosFilesTest, ExistsWhateverTheCase)
{
    EXPECT_FALSE(dos_file_exists("hamusers.dat"));
    touch("HAMUSERS.DAT");
    EXPECT_TRUE(dos_file_exists("hamusers.dat"));
    EXPECT_TRUE(dos_file_exists("HAMUSERS.DAT"));
    // A name that is only the beginning of one on disk must not match.
    EXPECT_FALSE(dos_file_exists("hamusers.da"));
}

TEST_F(DosFilesTest, AnUnreadableDirectoryGivesTheLowerCaseName)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every directory";
    touch("TNC.LOG");
    // Write and execute without read lets files be opened by name but not listed, so TNC.LOG
    // cannot be discovered. Root ignores these bits, hence the skip above.
    std::filesystem::permissions(".", std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    EXPECT_EQ(dos_path("tnc.log"), "tnc.log");
}

TEST_F(DosFilesTest, AppendCreatesThenAppends)
{
    std::string why;
    ASSERT_TRUE(dos_append_line("tnc.log", "one\r\n", why)) << why;
    ASSERT_TRUE(dos_append_line("tnc.log", "two\r\n", why)) << why;
    EXPECT_EQ(read_file("tnc.log"), "one\r\ntwo\r\n");
    // Success leaves the reason empty.
    EXPECT_EQ(why, "");
}

TEST_F(DosFilesTest, AppendFailsWithTheSystemsReason)
{
    std::string why;
    EXPECT_FALSE(dos_append_line("no/such/dir/tnc.log", "x\r\n", why));
    EXPECT_EQ(why, "No such file or directory");
    std::filesystem::create_directory("tnc.log");
    // The string still holds the first failure's reason here, so the call must replace it, not add
    // to it.
    EXPECT_FALSE(dos_append_line("tnc.log", "x\r\n", why));
    EXPECT_EQ(why, "Is a directory");
}

// Of the special files only a directory counts as there (and cannot be read); a FIFO
// is no BBS file, and appending to one nobody reads fails at once instead of waiting.
TEST_F(DosFilesTest, AFifoIsNoFileAndAppendingToItDoesNotWait)
{
    ASSERT_EQ(::mkfifo("HAMUSERS.DAT", 0600), 0);
    EXPECT_FALSE(dos_file_exists("hamusers.dat"));
    std::filesystem::create_directory("TNC-HELP.TXT");
    EXPECT_TRUE(dos_file_exists("tnc-help.txt"));
    ASSERT_EQ(::mkfifo("tnc.log", 0600), 0);
    std::string why;
    EXPECT_FALSE(dos_append_line("tnc.log", "x\r\n", why));
    // This is the text of ENXIO, which a non-blocking open for writing gives on a FIFO without a
    // reader; a blocking open would hang the test.
    EXPECT_EQ(why, "No such device or address");
}

// The disk fills in the middle of the line: what fitted is taken back out, so that the
// log ends where it ended, and the next line starts on a line of its own.
TEST_F(DosFilesTest, ALineThatDoesNotWhollyFitIsTakenBackOut)
{
    const std::string old_line = "an earlier line\r\n";
    write_file("tnc.log", old_line);
    std::string why;
    {
        // The file may grow to 17 + 10 = 27 bytes, so 10 of the line's 38 bytes fit and the write
        // comes up short instead of failing outright.
        ScopedFileSizeLimit full(old_line.size() + 10);
        EXPECT_FALSE(dos_append_line("tnc.log", "a line of forty bytes, give or take.\r\n", why));
    }
    EXPECT_EQ(why, "only 10 of 38 bytes could be written (is the disk full?), and they were taken back out");
    EXPECT_EQ(read_file("tnc.log"), old_line);
    EXPECT_TRUE(dos_append_line("tnc.log", "next\r\n", why));
    EXPECT_EQ(read_file("tnc.log"), old_line + "next\r\n");
}

TEST_F(DosFilesTest, AppendToAFullDeviceFails)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string why;
    EXPECT_FALSE(dos_append_line("/dev/full", "x\r\n", why));
    // Here not one byte is accepted, so the reason is the system's own and not the count of bytes
    // that fitted.
    EXPECT_EQ(why, "No space left on device");
}

// Several processes appending at once, as BBS nodes sharing one log do: every line
// stays whole.
TEST_F(DosFilesTest, LinesOfSeveralWritersNeverInterleave)
{
    constexpr int WRITERS = 6;
    constexpr int LINES = 300;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it neither runs the fixture's destructor nor carries
        // on with the parent's tests. Its exit status is how it reports a failed append.
        if (pid == 0) {
            const std::string line = std::string(70, static_cast<char>('A' + w)) + "\r\n";
            std::string why;
            for (int i = 0; i < LINES; ++i)
                if (!dos_append_line("tnc.log", line, why))
                    _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string all = read_file("tnc.log");
    // 6 writers of 300 lines, each 70 letters plus CR LF, make 129600 bytes. A smaller total means
    // lines were lost or overwritten, and the steps of 72 below rely on it.
    ASSERT_EQ(all.size(), static_cast<size_t>(WRITERS * LINES * 72));
    for (size_t at = 0; at < all.size(); at += 72) {
        const std::string line = all.substr(at, 72);
        // Each writer has its own letter, so a line mixed from two writers differs from 70 copies
        // of its first letter. The order of the writers is left open.
        ASSERT_EQ(line, std::string(70, line[0]) + "\r\n") << "at " << at;
    }
}

}  // namespace
