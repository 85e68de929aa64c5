/*
 * Runs complete restores from catalogs and blob files written on the spot, then compares the disk,
 * the counts and the log with what is expected. A test adds rows to `set`, and Restore() closes
 * the set, hands catalog, target, cut-off and selections to the fixture's engine and runs it.
 * Several calls within one test share the engine and the target directory, so files from an
 * earlier run still stand there unless the test removes them. Log lines gather in CapturedLog(),
 * which tests that repeat a run in a loop clear where an old line could satisfy a later check.
 * Stored paths are Windows paths; below the target they appear without drive or share and with
 * forward slashes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "config/password_cipher.h"
#include "engine/backup_engine.h"
#include "platform/file_system.h"
#include "tests/config/settings_test_support.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/smbd_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using config_testing::CapturedLog;
using namespace restore_testing;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Local wall-clock time in March 2026.
platform::SystemTime Local(int day, int hour = 0, int minute = 0, int second = 0) {
    return MarchTime(day, hour, minute, second);
}

// EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and so need one
// that returns void. A failed query is recorded with its path, and the test goes on with whatever
// `info` then holds.
platform::FileInfo InfoOf(const std::string& path) {
    platform::FileInfo info;
    EXPECT_EQ(platform::GetFileInfo(path, info), 0) << path;
    return info;
}

// Searches line by line, so a text spread over two log lines is not found.
bool Logged(const std::string& part) {
    const auto& lines = CapturedLog();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Whether one log line holds both texts.
bool LoggedTogether(const std::string& a, const std::string& b) {
    // Ties a message to the file it is about. Several files can fail with the same message, so
    // finding message and name on different lines would prove nothing.
    const auto& lines = CapturedLog();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    });
}

// Streamed into failure messages; gtest evaluates what follows << only when the check has failed,
// so passing checks don't pay for joining the log.
std::string LogText() {
    std::string text;
    for (const std::string& line : CapturedLog()) text += line + "\n";
    return text;
}

// Every name in `directory`, hidden ones included, below it.
std::vector<std::string> TreeOf(const std::string& directory) {
    std::vector<std::string> names;
    // The iterator does not descend into symbolic links to directories by default: such a link is
    // one name here, and nothing behind it is listed. Directories are listed as well as files.
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        names.push_back(fs::relative(entry.path(), directory).string());
    // Directory iteration has no fixed order. The expected lists are in byte order, where space,
    // "-" and "/" follow one another: "DATA A", "DATA-B.TXT", "DATA/A.TXT".
    std::sort(names.begin(), names.end());
    return names;
}

class RestoreRunTest : public ::testing::Test {
protected:
    RestoreRunTest() {
        // Three hours east of UTC, no daylight saving: local 10:00 is 07:00 UTC.
        setenv("TZ", "XYZ-3", 1);
        // Makes the C library read TZ again. The sign in a POSIX zone string counts hours west of
        // UTC, which is why three hours east is written as -3.
        tzset();
    }
    // TZ belongs to the whole process, so it is removed here; otherwise later tests in the same
    // process would run in this zone.
    ~RestoreRunTest() override {
        unsetenv("TZ");
        tzset();
    }

    // Restores `selections` below the target directory (or to the original
    // place) as of `cutOff`.
    bool Restore(const std::vector<std::string>& selections, bool overwrite = false,
                 platform::SystemTime cutOff = Local(31), bool original = false) {
        // The set is closed before the engine opens the catalog. A test that restores more than
        // once, or has closed the set itself, comes through here again, so Close() has to bear
        // repeated calls.
        set.Close();
        engine.SetCatalogPath(set.CatalogPath());
        engine.SetRestoreParameters(original, overwrite, target.path(), cutOff);
        // The selections live in the engine and outlast a run. Without the Clear(), a second
        // Restore() in a test would also bring back the selections of the first.
        engine.RestoreSelections().Clear();
        for (const std::string& s : selections) engine.RestoreSelections().Add(s);
        // True says that the run took place, not that files came back: the test with damaged data
        // gets true with 28 failures. A missing catalog or a missing target directory gives false.
        return engine.RestoreRun();
    }
    std::string Target(const std::string& relative) const { return target / relative; }

    // The order of these members matters: `set` is built from sets.path(), so `sets` must come
    // first. Destruction runs backwards, so the engine and the set are gone before the directories
    // they work in.
    config_testing::ProgramHome home;
    TempDir sets;
    TempDir target;
    BackupSetWriter set{sets.path()};
    BackupEngine engine{config_testing::CaptureLog};
};

// The cut-off is local time and includes its own instant. Local(5, 10) is 07:00 UTC, exactly the
// time of the "fifth" row, which therefore counts; one second earlier the choice falls back to
// "first". Local(1, 9) is 06:00 UTC, an hour before the oldest row, so nothing is restored.
TEST_F(RestoreRunTest, RestoresTheLatestVersionAtOrBeforeTheLocalCutOff) {
    // ModifyDate is UTC: the 5 March version was written at 10:00 local time.
    set.Add({"C:\\DATA\\A.TXT", "first", March(1, 7)});
    set.Add({"C:\\DATA\\A.TXT", "fifth", March(5, 7)});
    set.Add({"C:\\DATA\\A.TXT", "ninth", March(9, 7)});
    const struct {
        platform::SystemTime cutOff;
        const char* contents;  // null: not restored
        platform::FileTime modified;
    } cases[] = {
        {Local(7), "fifth", March(5, 7)},
        {Local(5, 10), "fifth", March(5, 7)},
        {Local(5, 9, 59, 59), "first", March(1, 7)},  // read as UTC it would admit the 5th
        {Local(31), "ninth", March(9, 7)},
        {Local(1, 9), nullptr, 0},
    };
    for (const auto& c : cases) {
        // These runs do not overwrite, so a file left by the previous case would be skipped and
        // its old contents compared with the new expectation.
        fs::remove_all(Target("DATA"));
        ASSERT_TRUE(Restore({"C:\\DATA\\"}, false, c.cutOff));
        const std::string path = Target("DATA/A.TXT");
        if (!c.contents) {
            EXPECT_FALSE(fs::exists(path)) << c.cutOff.day << " " << c.cutOff.hour;
            continue;
        }
        // Times first: reading the file moves its access time.
        EXPECT_EQ(InfoOf(path).lastWriteTime, c.modified);
        // The rows name no access time, and the one expected is kHour after the modification time.
        // As the two differ, swapping them in the restore would show.
        EXPECT_EQ(InfoOf(path).lastAccessTime, c.modified + kHour);
        EXPECT_EQ(ReadFile(path), c.contents) << c.cutOff.day << " " << c.cutOff.hour;
    }
}

// A selection is compared as plain text, not by path component. "C:\DATA\A.TXT" therefore brings
// A.TXT.BAK too, while the trailing backslash of "C:\DATA\" keeps out C:\DATAX, "C:\DATA A" and
// C:\DATA-B.TXT.
TEST_F(RestoreRunTest, SelectionsArePrefixesOfStoredPaths) {
    // In key order these come between the directory's own row and its
    // contents (a space and "-" sort before the backslash): the scan must
    // go past them to the selection's rows.
    set.Add({.file = "C:\\DATA", .contents = "", .attributes = 0x10});
    set.Add({"C:\\DATA A\\D.TXT", "d"});
    set.Add({"C:\\DATA-B.TXT", "-b"});
    set.Add({"C:\\DATA\\A.TXT", "a"});
    set.Add({"C:\\DATA\\A.TXT.BAK", "bak"});
    set.Add({"C:\\DATA\\SUB\\B.TXT", "b"});
    set.Add({"C:\\DATAX\\C.TXT", "c"});
    set.Add({"C:\\OTHER.TXT", "o"});

    ASSERT_TRUE(Restore({"C:\\DATA\\A.TXT"}));
    EXPECT_EQ(TreeOf(target.path()), (std::vector<std::string>{"DATA", "DATA/A.TXT", "DATA/A.TXT.BAK"}));
    // The DATA directory of the first run is still in the target, so the expected list is the sum
    // of both runs.
    ASSERT_TRUE(Restore({"C:\\DATA-B.TXT", "C:\\DATA A\\"}));
    EXPECT_EQ(TreeOf(target.path()), (std::vector<std::string>{"DATA", "DATA A", "DATA A/D.TXT", "DATA-B.TXT",
                                                               "DATA/A.TXT", "DATA/A.TXT.BAK"}));
    fs::remove_all(Target("DATA A"));
    fs::remove(Target("DATA-B.TXT"));

    // Cleared so that the next list shows what that run alone produces.
    fs::remove_all(Target("DATA"));
    // Selections match without regard to case, but the names on disk take the case stored in the
    // catalog.
    ASSERT_TRUE(Restore({"c:\\data\\"}));
    EXPECT_EQ(TreeOf(target.path()),
              (std::vector<std::string>{"DATA", "DATA/A.TXT", "DATA/A.TXT.BAK", "DATA/SUB",
                                        "DATA/SUB/B.TXT"}));

    // No selections is a valid run that restores nothing. The run before restored three files, so
    // the zero also shows that the counts belong to the last run and do not add up.
    ASSERT_TRUE(Restore({}));
    EXPECT_EQ(engine.LastRestoreCounts().restored, 0);
}

// The drive or the server and share are dropped and the rest is appended to the target:
// \\SRV\SHR\DOCS\B.DOC becomes DOCS/B.DOC. Empty components vanish, so the doubled backslash
// before TWICE leaves no trace. Rows from a drive and from a share can land in the same target in
// one run.
TEST_F(RestoreRunTest, PlacesPathsBelowAnotherDirectoryCreatingWhatIsMissing) {
    set.Add({"C:\\DATA\\SUB\\A.TXT", "a"});
    set.Add({"\\\\SRV\\SHR\\DOCS\\B.DOC", "b"});
    set.Add({"C:\\ROOT.TXT", "r"});
    set.Add({"C:\\\\TWICE\\C.TXT", "c"});  // a source with an empty relative path
    ASSERT_TRUE(Restore({"C:\\", "\\\\SRV\\SHR\\"}));
    EXPECT_EQ(ReadFile(Target("DATA/SUB/A.TXT")), "a");
    EXPECT_EQ(ReadFile(Target("DOCS/B.DOC")), "b");
    EXPECT_EQ(ReadFile(Target("ROOT.TXT")), "r");
    EXPECT_EQ(ReadFile(Target("TWICE/C.TXT")), "c");
    EXPECT_EQ(engine.LastRestoreCounts().restored, 4);
    EXPECT_TRUE(Logged("Restore finished: 4 files restored, 0 skipped, 0 failed")) << LogText();
}

TEST_F(RestoreRunTest, RestoresToTheOriginalLocation) {
    TempDir original;
    // Builds the stored form of a local path: a directory /tmp/x would become C:\tmp\x\SUB\A.TXT.
    // Restoring to the original place has to undo this, dropping the drive and turning the
    // backslashes round.
    std::string path = "C:" + original.path() + "/SUB/A.TXT";
    std::replace(path.begin(), path.end(), '/', '\\');
    set.Add({path, "back home", March(2)});
    ASSERT_TRUE(Restore({path}, false, Local(31), true));
    EXPECT_EQ(ReadFile(original / "SUB/A.TXT"), "back home");
    EXPECT_EQ(InfoOf(original / "SUB/A.TXT").lastWriteTime, March(2));
    // Restore() passes the target directory even with `original` set; in that mode it must be left
    // untouched.
    EXPECT_TRUE(TreeOf(target.path()).empty());
}

TEST_F(RestoreRunTest, RestoresToItsShareWithTheDriveTablesCredentials) {
    testing_support::SmbdFixture smbd;
    KELDRA_START_SMBD(smbd);
    const std::string root = smbd.ShareRoot();
    // The engine was built together with the fixture, before these settings are written, so it has
    // to pick them up afterwards. The drive table holds the password in encoded form, made here
    // with the key text of PasswordKeyText(). The section [Drive2] belongs to entry 2 of [Drives],
    // the share.
    home.WriteSettings("[Drives]\n1=c:\n2=" + root + "\n[Drive2]\nuser=" + smbd.user() +
                       "\npassword=" + PasswordCipher(PasswordKeyText()).Encode(smbd.password()) +
                       "\n");
    // DOCS\NEW does not come from the test, so the restore has to create directories on the share
    // as well.
    set.Add({root + "\\DOCS\\NEW\\B.DOC", "on the share", March(2, 8, 30)});
    ASSERT_TRUE(Restore({root + "\\"}, false, Local(31), true));
    const std::string restored = smbd.ShareDirectory() + "/DOCS/NEW/B.DOC";
    EXPECT_EQ(InfoOf(restored).lastWriteTime, March(2, 8, 30));
    EXPECT_EQ(ReadFile(restored), "on the share") << LogText();
    EXPECT_FALSE(Logged("Problem connecting")) << LogText();
    engine.DisconnectShare();
    EXPECT_FALSE(Logged("Problem disconnecting")) << LogText();

    // Another directory on the share is reached with the same credentials.
    BackupEngine other(config_testing::CaptureLog);
    other.SetCatalogPath(set.CatalogPath());
    // Here the share is the target and not the original place. The stored share root is dropped as
    // usual and the rest goes below INTO, giving INTO/DOCS/NEW/B.DOC.
    other.SetRestoreParameters(false, false, root + "\\INTO", Local(31));
    other.RestoreSelections().Add(root + "\\");
    ASSERT_TRUE(other.RestoreRun());
    EXPECT_EQ(ReadFile(smbd.ShareDirectory() + "/INTO/DOCS/NEW/B.DOC"), "on the share") << LogText();
    other.DisconnectShare();
}

// An existing file counts as skipped, not as failed, when overwriting is off. With overwriting on,
// contents and both times come from the row, which carries different values for the two times.
TEST_F(RestoreRunTest, OverwritesOnlyWhenAskedAndSetsTheStoredTimes) {
    set.Add({"C:\\A.TXT", "stored", March(3), March(4)});
    WriteFile(Target("A.TXT"), "existing");

    ASSERT_TRUE(Restore({"C:\\A.TXT"}, false));
    EXPECT_EQ(ReadFile(Target("A.TXT")), "existing");
    EXPECT_EQ(engine.LastRestoreCounts().skipped, 1);
    EXPECT_TRUE(Logged("Restore finished: 0 files restored, 1 skipped, 0 failed")) << LogText();

    ASSERT_TRUE(Restore({"C:\\A.TXT"}, true));
    EXPECT_EQ(InfoOf(Target("A.TXT")).lastWriteTime, March(3));
    EXPECT_EQ(InfoOf(Target("A.TXT")).lastAccessTime, March(4));
    EXPECT_EQ(ReadFile(Target("A.TXT")), "stored");
    EXPECT_EQ(TreeOf(target.path()), std::vector<std::string>{"A.TXT"}) << "no temporary left";
}

// The owner's write bit is added to the stored mode: 0440 becomes 0640, while 0600 and 0750 have
// it already. A stored mode of 0 means that none is known, and the file gets 0666 less the umask,
// 0644.
TEST_F(RestoreRunTest, RestoredFilesKeepTheirPermissionsButStayWritable) {
    const struct {
        const char* file;
        uint32_t storedMode;  // 0: stored without permission bits
        unsigned expected;
    } cases[] = {
        {"C:\\PRIVATE.TXT", 0600, 0600},
        {"C:\\SCRIPT.SH", 0750, 0750},
        {"C:\\READONLY.TXT", 0440, 0640},  // the read-only attribute is not restored
        {"C:\\FROMSHARE.TXT", 0, 0644},    // a new file's default under umask 022
    };
    // The umask applies to the whole process and decides the mode of FROMSHARE.TXT, so it is fixed
    // for the run and put back afterwards.
    const mode_t oldMask = umask(022);
    std::vector<std::string> selections;
    for (const auto& c : cases) {
        Version version{c.file, "x"};
        // The upper 16 bits of the attributes carry the Unix mode: 0600 is 0x180, which gives
        // 0x01800020 together with the low bits.
        version.attributes = 0x20 | (c.storedMode << 16);
        set.Add(version);
        selections.push_back(c.file);
    }
    ASSERT_TRUE(Restore(selections));
    umask(oldMask);
    for (const auto& c : cases) {
        struct stat st {};
        // Drops the three characters "C:\" to get the name below the target.
        const std::string name = std::string(c.file).substr(3);
        ASSERT_EQ(stat(Target(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, c.expected) << name;
    }
}

// Covers both ways of storing, raw and as a zlib stream, at the sizes where reading in pieces
// could go wrong: no bytes at all, exactly 32768, and many pieces. In MIXED.Z the contents change
// from noise to one repeated letter, so the rate of expansion changes within a single stream.
TEST_F(RestoreRunTest, RestoresContentsOfEveryShape) {
    const std::string compressible(200000, 'k');  // one piece expanding far past 32768 bytes
    const std::string mixed = NoiseBytes(70000) + std::string(150000, 'z');
    const std::string noise = NoiseBytes(100000, 3);
    const struct {
        const char* name;
        std::string contents;
        bool compressed;
    } cases[] = {
        {"EMPTY.Z", "", true},           {"EMPTY.RAW", "", false},
        {"SMALL.Z", "hello", true},      {"EXPANDS.Z", compressible, true},
        {"MIXED.Z", mixed, true},        {"NOISE.RAW", noise, false},
        {"PIECE.RAW", std::string(32768, 'p'), false},
    };
    // The values of a row are, in order: path, contents, modification time, access time and
    // whether it is compressed; other tests go on with the blob file's number and the attributes.
    for (const auto& c : cases)
        set.Add({std::string("C:\\F\\") + c.name, c.contents, March(6), 0, c.compressed});
    ASSERT_TRUE(Restore({"C:\\F\\"}));
    for (const auto& c : cases) {
        const std::string path = Target(std::string("F/") + c.name);
        ASSERT_TRUE(fs::exists(path)) << c.name << "\n" << LogText();
        // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a
        // mismatch, up to 220000 bytes each.
        EXPECT_TRUE(ReadFile(path) == c.contents) << c.name;
        EXPECT_EQ(InfoOf(path).lastWriteTime, March(6)) << c.name;
    }
    EXPECT_EQ(engine.LastRestoreCounts().failed, 0) << LogText();
}

// The last number of each row is its blob file. The rows jump between files 1, 2 and 3, and the
// two versions of C:\M\1 lie in different ones, so the reader has to go to the file the row names
// and cannot read a single file through.
TEST_F(RestoreRunTest, ReadsRowsSpreadOverSeveralBlobFiles) {
    set.Add({"C:\\M\\1", "one", March(1), 0, true, 1});
    set.Add({"C:\\M\\2", "two", March(1), 0, false, 2});
    set.Add({"C:\\M\\3", "three", March(1), 0, true, 1});
    set.Add({"C:\\M\\4", "four", March(1), 0, true, 3});
    set.Add({"C:\\M\\1", "one again", March(2), 0, true, 3});
    ASSERT_TRUE(Restore({"C:\\M\\"}));
    EXPECT_EQ(ReadFile(Target("M/1")), "one again");
    EXPECT_EQ(ReadFile(Target("M/2")), "two");
    EXPECT_EQ(ReadFile(Target("M/3")), "three");
    EXPECT_EQ(ReadFile(Target("M/4")), "four");
}

// The directory alone has 143 characters, so the part that tells A from B lies beyond the key. The
// four rows arrive as B, A, B, A, and the full path has to decide both what is selected and which
// versions belong together.
TEST_F(RestoreRunTest, ASelectionLongerThanTheCatalogKeyFindsItsRows) {
    // The key holds the first 128 characters, so these rows share one key.
    const std::string directory = "C:\\" + std::string(140, 'd');
    set.Add({directory + "\\B", "b1", March(1)});
    set.Add({directory + "\\A", "a1", March(1)});
    set.Add({directory + "\\B", "b2", March(2)});
    set.Add({directory + "\\A", "a2", March(2)});
    ASSERT_TRUE(Restore({directory + "\\A"}));
    const std::string restored = Target(std::string(140, 'd'));
    EXPECT_EQ(TreeOf(restored), std::vector<std::string>{"A"});
    EXPECT_EQ(ReadFile(restored + "/A"), "a2");
    // Overwriting is needed because the first run left A in place; without it A would be skipped
    // and the count would be 1.
    ASSERT_TRUE(Restore({directory + "\\"}, true));
    EXPECT_EQ(ReadFile(restored + "/B"), "b2");
    EXPECT_EQ(engine.LastRestoreCounts().restored, 2);
}

// "C:\" covers the other two selections. Overwriting is on so that a second restore of the same
// file would be counted as restored and not pass as skipped.
TEST_F(RestoreRunTest, AFileUnderSeveralSelectionsIsRestoredOnce) {
    set.Add({"C:\\D\\A", "a"});
    ASSERT_TRUE(Restore({"C:\\D\\A", "C:\\D\\", "C:\\"}, true));
    EXPECT_EQ(engine.LastRestoreCounts().restored, 1);
}

TEST_F(RestoreRunTest, RowsMeetingAtOneNameAreTakenInCatalogOrder) {
    // Empty components are dropped: each pair below is one target, met in
    // a directory the run made, while the first may still be written.
    set.Add({"C:\\NEW\\\\X", "first"});
    set.Add({"C:\\NEW\\X", "second"});
    set.Add({"C:\\NEW\\\\Y", "a file where a directory goes"});
    set.Add({"C:\\NEW\\Y", "", 0, 0, true, 1, 0x10});
    set.Add({"C:\\NEW\\\\D", "", 0, 0, true, 1, 0x10});
    set.Add({"C:\\NEW\\D", "a file where a directory is"});
    // Both modes take the rows with the doubled backslash first: D is made as a directory, X and Y
    // as files. Then come a file for D, which cannot be opened, a second X, and a directory for Y,
    // which is refused.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        fs::remove_all(Target("NEW"));
        // Both passes expect the same messages, so lines from the first would satisfy the checks
        // of the second.
        CapturedLog().clear();
        ASSERT_TRUE(Restore({"C:\\"}, overwrite));
        EXPECT_EQ(TreeOf(target.path()), (std::vector<std::string>{"NEW", "NEW/D", "NEW/X", "NEW/Y"}));
        EXPECT_EQ(ReadFile(Target("NEW/X")), overwrite ? "second" : "first");
        EXPECT_TRUE(LoggedTogether("Refused to restore C:\\NEW\\Y:", "NEW/Y is not a directory")) << LogText();
        // A directory in the way of a file is a failure even without overwriting, not a skip. 21
        // is EISDIR on Linux.
        EXPECT_TRUE(LoggedTogether("Problem opening file", "NEW/D (21, ")) << LogText();
        // Without overwriting, the first X and the file Y are restored and the second X is
        // skipped. With it, the second X is written over the first and counted again, which makes
        // three. The rows refused for Y and D fail either way.
        EXPECT_EQ(engine.LastRestoreCounts().restored, overwrite ? 3 : 2);
        EXPECT_EQ(engine.LastRestoreCounts().skipped, overwrite ? 0 : 1);
        EXPECT_EQ(engine.LastRestoreCounts().failed, 2);
    }
}

// Such paths are refused, not resolved. C:\DATA\.\..\ESCAPE3 would end up inside the target, and
// it is refused like those that would leave it. A refusal counts as one failed file and the run
// goes on, so GOOD is still restored.
TEST_F(RestoreRunTest, RefusesPathsThatLeaveTheTarget) {
    const char* crafted[] = {
        "C:\\DATA\\..\\..\\ESCAPE1", "C:\\..\\ESCAPE2", "C:\\DATA\\.\\..\\ESCAPE3",
        "\\\\SRV\\SHR\\..\\ESCAPE4", "C:\\DATA/../../ESCAPE5", "C:\\DATA\\..",
    };
    for (const char* path : crafted) set.Add({path, "bad"});
    set.Add({"C:\\DATA\\GOOD", "good"});
    ASSERT_TRUE(Restore({"C:\\", "\\\\SRV\\"}));
    // The complete listing also shows that none of the refused rows left a file under another name
    // within the target.
    EXPECT_EQ(TreeOf(target.path()), (std::vector<std::string>{"DATA", "DATA/GOOD"}));
    EXPECT_FALSE(fs::exists(fs::path(target.path()).parent_path() / "ESCAPE1"));
    EXPECT_FALSE(fs::exists(fs::path(target.path()).parent_path() / "ESCAPE2"));
    for (const char* path : crafted)
        EXPECT_TRUE(Logged(std::string("Refused to restore ") + path)) << path << "\n" << LogText();
    EXPECT_EQ(engine.LastRestoreCounts().failed, 6);
    EXPECT_EQ(engine.LastRestoreCounts().restored, 1);
}

// Two cases are kept apart. A link on the way to the file, LINKED, causes a refusal; a link at the
// very place of the file, FILE.TXT, is replaced without touching what it points to.
TEST_F(RestoreRunTest, NeverWritesThroughASymbolicLink) {
    TempDir outside;
    WriteFile(outside / "VICTIM", "keep");
    fs::create_directory_symlink(outside.path(), Target("LINKED"));
    fs::create_symlink(outside / "VICTIM", Target("FILE.TXT"));
    set.Add({"C:\\LINKED\\A.TXT", "through the link"});
    set.Add({"C:\\LINKED\\B.TXT", "through the link"});
    set.Add({"C:\\FILE.TXT", "replaces the link"});
    ASSERT_TRUE(Restore({"C:\\"}, true));
    EXPECT_EQ(TreeOf(outside.path()), std::vector<std::string>{"VICTIM"});
    EXPECT_EQ(ReadFile(outside / "VICTIM"), "keep");
    EXPECT_TRUE(Logged("Refused to restore C:\\LINKED\\A.TXT: " + target.path() +
                       "/LINKED is a symbolic link"))
        << LogText();
    // The second file of the same directory is refused too, so the outcome for the first must not
    // let later ones pass.
    EXPECT_TRUE(Logged("Refused to restore C:\\LINKED\\B.TXT")) << LogText();
    // The link itself is replaced by the restored file.
    EXPECT_FALSE(fs::is_symlink(Target("FILE.TXT")));
    EXPECT_EQ(ReadFile(Target("FILE.TXT")), "replaces the link");
}

// Rows as the backup stores them: a link's blob bytes are its text, a
// directory row has no blob row.
Version LinkVersion(const std::string& file, const std::string& text, platform::FileTime when) {
    Version version{file, text, when, when, false};
    // The reparse point bit is what marks the row as a link. The mode goes into the upper 16 bits
    // as for files.
    version.attributes = 0x20 | platform::kAttributeReparsePoint | (0777u << 16);
    return version;
}
// Modification and access time are set to the same value. The directory attribute tells the row
// from a file with no contents.
Version DirectoryVersion(const std::string& file, unsigned mode, platform::FileTime when) {
    Version version{file, "", when, when, false};
    version.attributes = platform::kAttributeDirectory | (mode << 16);
    return version;
}

// Links come back with their text exactly as stored, whether relative, absolute, dangling or
// pointing to a directory. Overwriting follows the rule for files: an existing name is skipped
// without it and replaced with it.
TEST_F(RestoreRunTest, RestoresSymbolicLinksAsLinksWithTheirOwnTimes) {
    TempDir outside;
    WriteFile(outside / "VICTIM", "keep");
    const struct {
        const char* name;
        std::string text;
    } links[] = {
        {"REL", "sub/file.txt"}, {"ABS", outside / "VICTIM"}, {"DANGLING", "../nowhere"},
        {"TODIR", outside.path()},
    };
    for (const auto& l : links) set.Add(LinkVersion(std::string("C:\\L\\") + l.name, l.text, March(4)));
    set.Add(LinkVersion("C:\\L\\EXISTING", "new text", March(4)));
    fs::create_directories(Target("L"));
    WriteFile(Target("L/EXISTING"), "a file stands here");

    ASSERT_TRUE(Restore({"C:\\L\\"}));
    for (const auto& l : links) {
        const std::string path = Target(std::string("L/") + l.name);
        // is_symlink looks at the name itself and does not follow it, so DANGLING passes although
        // its target does not exist.
        ASSERT_TRUE(fs::is_symlink(path)) << l.name << "\n" << LogText();
        EXPECT_EQ(fs::read_symlink(path).string(), l.text) << l.name;
        // The time has to be that of the link. For DANGLING there is no target to ask, and for ABS
        // the victim would report its own time.
        EXPECT_EQ(InfoOf(path).lastWriteTime, March(4)) << l.name;
    }
    EXPECT_EQ(ReadFile(Target("L/EXISTING")), "a file stands here");
    EXPECT_EQ(ReadFile(outside / "VICTIM"), "keep") << "nothing written through a link";
    EXPECT_EQ(engine.LastRestoreCounts().skipped, 1);

    ASSERT_TRUE(Restore({"C:\\L\\"}, true));
    EXPECT_EQ(fs::read_symlink(Target("L/EXISTING")).string(), "new text");
    EXPECT_EQ(ReadFile(outside / "VICTIM"), "keep");
    // The four links and EXISTING make five names. TreeOf does not look behind TODIR, so VICTIM is
    // not among them.
    EXPECT_EQ(TreeOf(Target("L")).size(), std::size(links) + 1) << "no temporary left";
}

TEST_F(RestoreRunTest, NeverWritesThroughALinkTheRestoreMade) {
    // To the original place, links of the restoring user are followed on
    // the way; the restore's own are not.
    TempDir original;
    TempDir outside;
    std::string base = "C:" + original.path();
    std::replace(base.begin(), base.end(), '/', '\\');
    // DIR sorts before the paths below it, so the link already exists when the two files that
    // would pass through it have their turn.
    set.Add(LinkVersion(base + "\\DIR", outside.path(), March(2)));
    set.Add({base + "\\DIR\\PLANTED.TXT", "must not land outside", March(2)});
    set.Add({base + "\\DIR\\SUB\\DEEP.TXT", "nor this", March(2)});
    ASSERT_TRUE(Restore({base + "\\"}, false, Local(31), true));
    EXPECT_TRUE(fs::is_symlink(original / "DIR")) << LogText();
    EXPECT_TRUE(fs::is_empty(outside.path())) << LogText();
    EXPECT_TRUE(Logged("Refused to restore " + base + "\\DIR\\PLANTED.TXT: its path passes through " +
                       base + "\\DIR, a symbolic link this restore made"))
        << LogText();
    EXPECT_TRUE(Logged("Refused to restore " + base + "\\DIR\\SUB\\DEEP.TXT")) << LogText();
    EXPECT_EQ(engine.LastRestoreCounts().failed, 2);
}

// Stored paths are split at backslashes, so "lnk/esc.txt" is a single component. The file system
// would split it at the slash and walk through the link, which is why the component is refused
// whether or not the restore goes to the original place.
TEST_F(RestoreRunTest, RefusesASlashInsideAComponentInEveryMode) {
    TempDir original;
    TempDir outside;
    fs::create_directory_symlink(outside.path(), original / "lnk");
    fs::create_directory_symlink(outside.path(), Target("lnk"));
    std::string base = "C:" + original.path();
    std::replace(base.begin(), base.end(), '/', '\\');
    set.Add({base + "\\lnk/esc.txt", "escape"});
    for (bool toOriginal : {false, true}) {
        // The message is the same in both modes, so the second must not find the line of the
        // first.
        CapturedLog().clear();
        ASSERT_TRUE(Restore({base + "\\"}, true, Local(31), toOriginal));
        EXPECT_TRUE(Logged("Refused to restore " + base + "\\lnk/esc.txt: a component of its path "
                           "holds \"/\""))
            << LogText();
        EXPECT_TRUE(fs::is_empty(outside.path())) << toOriginal;
    }
}

// Creating an entry changes the time of the directory around it, and a directory with mode 0555
// takes no new entries from an ordinary user. Modes and times therefore have to be set once the
// contents are in place; HOME shows it with its own time of 1 March after four entries were made
// in it.
TEST_F(RestoreRunTest, RestoresDirectoriesWithTheirModesAndTimesAfterTheirContents) {
    set.Add(DirectoryVersion("C:\\HOME", 0755, March(1)));
    set.Add(DirectoryVersion("C:\\HOME\\EMPTY", 0750, March(2)));
    set.Add(DirectoryVersion("C:\\HOME\\.ssh", 0700, March(3)));
    set.Add({"C:\\HOME\\.ssh\\id", "secret", March(3), 0, true, 1, 0x20 | (0600u << 16)});
    set.Add(DirectoryVersion("C:\\HOME\\RO", 0555, March(4)));
    set.Add({"C:\\HOME\\RO\\inside", "x", March(4)});
    set.Add({"C:\\HOME\\NOROW\\f", "f", March(4)});  // a directory without a row
    const mode_t oldMask = umask(022);
    ASSERT_TRUE(Restore({"C:\\HOME\\"}));
    umask(oldMask);
    // NOROW has nothing stored about it, so it gets the default for a new directory, 0777 less the
    // umask 022, and its time is not checked.
    const struct {
        const char* path;
        unsigned mode;
        platform::FileTime modified;  // 0: not set by the restore
    } cases[] = {
        {"HOME", 0755, March(1)}, {"HOME/EMPTY", 0750, March(2)}, {"HOME/.ssh", 0700, March(3)},
        {"HOME/RO", 0555, March(4)}, {"HOME/NOROW", 0755, 0},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(stat(Target(c.path).c_str(), &st), 0) << c.path << "\n" << LogText();
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
        if (c.modified) {
            EXPECT_EQ(InfoOf(Target(c.path)).lastWriteTime, c.modified) << c.path;
        }
    }
    EXPECT_EQ(ReadFile(Target("HOME/RO/inside")), "x");
    // The three files are id, inside and f.
    EXPECT_EQ(engine.LastRestoreCounts().restored, 3) << "directories are not counted as files";
    EXPECT_EQ(engine.LastRestoreCounts().failed, 0) << LogText();

    // A ticked directory brings its own row; an existing directory keeps its
    // mode and times unless overwriting.
    chmod(Target("HOME/RO").c_str(), 0755);
    // RO came back with mode 0555, from which an ordinary user cannot delete entries; the chmod
    // above makes this removal possible.
    fs::remove_all(Target("HOME"));
    fs::create_directories(Target("HOME/EMPTY"));
    // 0711 differs from the stored 0750, so the checks can tell whether the directory was left
    // alone or set.
    chmod(Target("HOME/EMPTY").c_str(), 0711);
    ASSERT_TRUE(Restore({"C:\\HOME\\EMPTY\\", "C:\\HOME\\.ssh\\"}));
    struct stat st {};
    ASSERT_EQ(stat(Target("HOME/EMPTY").c_str(), &st), 0);
    // EMPTY existed and keeps its mode in a run without overwriting. In the same run .ssh was
    // missing, so it is created and takes its stored 0700.
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    ASSERT_EQ(stat(Target("HOME/.ssh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_TRUE(Restore({"C:\\HOME\\EMPTY\\"}, true));
    ASSERT_EQ(stat(Target("HOME/EMPTY").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(InfoOf(Target("HOME/EMPTY")).lastWriteTime, March(2));
}

// Damaged rows are stored twice: below NEW, where nothing exists, and below OLD, where a file of
// that name stands. Overwriting is on, yet an existing file may be replaced only after the stored
// data has been read and checked to its end.
TEST_F(RestoreRunTest, DamagedStoredDataLeavesNoFileAndKeepsTheExistingOne) {
    const std::string contents = NoiseBytes(50000) + std::string(50000, 'q');
    const struct {
        const char* name;
        Damage damage;
        bool compressed;
        const char* logged;
    } cases[] = {
        {"FLIPPED", {.flipByteAt = 3000}, true, "Problem reading blob 1 for"},
        {"TRUNCATED", {.truncatedBytes = 100}, true, "the zlib stream ends before its end"},
        {"SHORT", {.missingBytes = 5}, false, "the continuation of RecId"},
        {"SHORTZ", {.missingBytes = 5}, true, "the continuation of RecId"},
        {"NOROW", {.noBlobRow = true}, true, "is missing from its blob file"},
        // A zlib stream marked raw must not come back as the file's bytes.
        {"RAWZLIB", {.wrongCompressed = true}, true, "a row stored raw must hold as many bytes"},
        {"ZLIBRAW", {.wrongCompressed = true}, false, "damaged zlib stream"},
        {"TRAILING", {.trailingBytes = "more"}, true, "stored bytes follow the end of the zlib stream"},
        // One or two bytes past the end may sit in the inflate's bit buffer.
        {"TRAILING1", {.trailingBytes = "m"}, true, "stored bytes follow the end of the zlib stream"},
        {"TRAILING2", {.trailingBytes = "mo"}, true, "stored bytes follow the end of the zlib stream"},
        {"NOPART", {.missingPart = 1}, true, "blob file 2 cannot be opened"},
        // A kind of row this version does not know is never taken for data.
        {"UNKNOWN3", {.compressedValue = 3}, false, "a row this version cannot read (\"Compressed\" 3)"},
        {"UNKNOWNBIG", {.compressedValue = 0x7fffffff}, true, "a row this version cannot read"},
        // A zlib stream is no zstd frame.
        {"ZLIBZSTD", {.compressedValue = 2}, true, "the stored bytes are not a zstd frame"},
    };
    fs::create_directory(Target("OLD"));
    for (const auto& c : cases) {
        // A row is split over two blob files only where the case removes one. The first 1000
        // stored bytes stay in blob file 1 and the rest goes to file 2; missingPart counts from 0,
        // so part 1 is file 2.
        const std::vector<size_t> parts = c.damage.missingPart >= 0 ? std::vector<size_t>{1000} : std::vector<size_t>{};
        set.Add({std::string("C:\\NEW\\") + c.name, contents, March(1), 0, c.compressed, 1, 0x20, parts},
                c.damage);
        set.Add({std::string("C:\\OLD\\") + c.name, contents, March(1), 0, c.compressed, 1, 0x20, parts},
                c.damage);
        WriteFile(Target(std::string("OLD/") + c.name), "existing");
    }
    ASSERT_TRUE(Restore({"C:\\"}, true));
    for (const auto& c : cases) {
        EXPECT_TRUE(LoggedTogether(c.logged, std::string("C:\\NEW\\") + c.name))
            << c.name << "\n" << LogText();
        EXPECT_EQ(ReadFile(Target(std::string("OLD/") + c.name)), "existing") << c.name;
    }
    // NEW itself is created although none of its files succeeds, and it must be empty.
    EXPECT_TRUE(TreeOf(Target("NEW")).empty()) << "no file, no temporary";
    // As many names as cases: the existing files and nothing beside them.
    EXPECT_EQ(TreeOf(Target("OLD")).size(), std::size(cases));
    // Fourteen kinds of damage, each stored below NEW and below OLD, make 28.
    EXPECT_TRUE(Logged("Restore finished: 0 files restored, 0 skipped, 28 failed")) << LogText();
    // Both sizes are in the line.
    EXPECT_TRUE(LoggedTogether("C:\\NEW\\RAWZLIB", "file bytes 0 of 100000")) << LogText();
}

TEST_F(RestoreRunTest, ReadsAFileWhoseBytesContinueInTheNextBlobFiles) {
    const std::string noise = NoiseBytes(90000);
    // The sizes in the last braces say how many stored bytes go to each blob file before the next
    // one takes over: 40000 in file 1, 30000 in file 2 and the remainder in file 3.
    set.Add({"C:\\CHAIN.Z", noise, March(1), 0, true, 1, 0x20, {40000, 30000}});
    // Starts in file 2 with a single byte there, so the other 89999 come from file 3.
    set.Add({"C:\\CHAIN.RAW", noise, March(1), 0, false, 2, 0x20, {1}});
    // This row lies in file 3 together with the ends of both chains and must still be found there.
    set.Add({"C:\\AFTER", "after", March(1), 0, true, 3});
    ASSERT_TRUE(Restore({"C:\\"}));
    EXPECT_EQ(ReadFile(Target("CHAIN.Z")), noise);
    EXPECT_EQ(ReadFile(Target("CHAIN.RAW")), noise);
    EXPECT_EQ(ReadFile(Target("AFTER")), "after");
    EXPECT_EQ(engine.LastRestoreCounts().failed, 0) << LogText();
}

TEST_F(RestoreRunTest, AMissingBlobFileFailsItsRowsOnly) {
    set.Add({"C:\\A", "a", March(1), 0, true, 1});
    set.Add({"C:\\B", "b", March(1), 0, true, 2});
    // Closing comes first so that blob file 2 is complete on disk before it is deleted; a later
    // close must not bring it back.
    set.Close();
    fs::remove(set.BlobPath(2));
    ASSERT_TRUE(Restore({"C:\\"}));
    EXPECT_EQ(ReadFile(Target("A")), "a");
    EXPECT_FALSE(fs::exists(Target("B")));
    // The log names the blob file that cannot be opened and, on a line of its own, the file lost
    // through it.
    EXPECT_TRUE(Logged("problem opening backup file (" + set.BlobPath(2))) << LogText();
    EXPECT_TRUE(Logged("Blob DB is not open (C:\\B)")) << LogText();
}

// The run is started by hand because Restore() would put the path of the existing set in place of
// the missing one.
TEST_F(RestoreRunTest, AnUnreadableCatalogIsReported) {
    MemoryTextSink status;
    engine.SetRestoreOutputs(nullptr, &status);
    engine.SetCatalogPath(sets / "missing_catalog.kdb");
    engine.RestoreSelections().Add("C:\\");
    EXPECT_FALSE(engine.RestoreRun());
    // rfind with position 0 matches only at the start, so this checks that the status begins with
    // the message. The complete status text must appear in the log as well.
    EXPECT_EQ(status.Text().rfind("problem opening catalog file (" + (sets / "missing_catalog.kdb"), 0), 0u)
        << status.Text();
    EXPECT_TRUE(Logged(status.Text()));
}

TEST_F(RestoreRunTest, NeedsATargetDirectoryUnlessRestoringToTheOriginalPlace) {
    set.Add({"C:\\A", "a"});
    set.Close();
    engine.SetCatalogPath(set.CatalogPath());
    // Set by hand, since Restore() always passes the target directory. The empty directory is an
    // error here only because the first argument, the original place, is false.
    engine.SetRestoreParameters(false, false, "", Local(31));
    engine.RestoreSelections().Add("C:\\");
    EXPECT_FALSE(engine.RestoreRun());
    EXPECT_TRUE(Logged("Restore not started: no directory to restore to")) << LogText();
}

TEST_F(RestoreRunTest, ShowsEachFileBeingRestored) {
    set.Add({"C:\\A", "a"});
    set.Add({"C:\\B", "b"});
    MemoryTextSink progress;
    engine.SetRestoreOutputs(&progress, nullptr);
    ASSERT_TRUE(Restore({"C:\\"}));
    // One text per file, in catalog order; the sink's Text() then gives the latest one.
    EXPECT_EQ(progress.Count(), 2);
    EXPECT_EQ(progress.Text(), "C:\\B");
}

// A cancel reaches the files queued for the workers: none of them is begun
// after it, every file written is counted, and the rest are not reached.
TEST_F(RestoreRunTest, ACancelReachesTheFilesQueuedForEveryWorker) {
    constexpr int kThreads = 15;
    home.WriteSettings("[Options]\nThreads=" + std::to_string(kThreads) + "\n");
    constexpr int kFiles = 3000;
    // Spreads the files over six directories, D0 to D5, with 500 in each: number 7 becomes
    // C:\D1\F7.
    for (int i = 0; i < kFiles; ++i)
        set.Add({"C:\\D" + std::to_string(i % 6) + "\\F" + std::to_string(i), std::string(200, 'x')});
    // Cancels from inside the first Done call and notes how many files are on disk at that moment.
    // -1 stands for "not cancelled yet". The struct has no lock, so it needs Done calls that do
    // not overlap.
    struct CancelAtFirstFile : BackupEngine::RestoreObserver {
        BackupEngine& engine;
        std::string target;
        int onDiskAtCancel = -1;
        explicit CancelAtFirstFile(BackupEngine& e, std::string t) : engine(e), target(std::move(t)) {}
        void Planned(int, uint64_t) override {}
        void Started(const std::string&) override {}
        void Done(const std::string&, uint64_t) override {
            // Files that finish after the cancel are reported too; they must not move the number
            // taken at the cancel.
            if (onDiskAtCancel >= 0) return;
            // Cancelling comes before counting. The other way round, files begun between the two
            // steps would be missing from the number and could break the limit checked below.
            engine.CancelRestore();
            // Everything finished by now is counted here; after it, each
            // worker may complete only the file it is writing.
            onDiskAtCancel = static_cast<int>(TreeFiles());
        }
        size_t TreeFiles() const {
            size_t files = 0;
            for (const auto& entry : fs::recursive_directory_iterator(target))
                files += entry.is_regular_file() ? 1 : 0;
            return files;
        }
    } observer(engine, target.path());
    // The observer is a local of this test while the engine belongs to the fixture, so the pointer
    // is taken back after the run.
    engine.SetRestoreObserver(&observer);
    ASSERT_TRUE(Restore({"C:\\"}));
    engine.SetRestoreObserver(nullptr);
    const BackupEngine::RestoreCounts& counts = engine.LastRestoreCounts();
    EXPECT_TRUE(counts.cancelled);
    const int onDisk = static_cast<int>(observer.TreeFiles());
    EXPECT_EQ(onDisk, counts.restored) << "every file written is reported";
    // With 40 files on disk at the cancel, for example, at most 55 may be there at the end: one
    // more for each of the 15 workers.
    EXPECT_LE(onDisk, observer.onDiskAtCancel + kThreads) << observer.onDiskAtCancel << " at the cancel";
    // A cancelled run still accounts for all 3000 files, those it never got to included.
    EXPECT_EQ(counts.restored + counts.failed + counts.skipped + counts.notReached, kFiles);
    EXPECT_TRUE(Logged("Restore cancelled: " + std::to_string(counts.restored) + " files restored")) << LogText();
}

}  // namespace
