// keldra-tool against backup sets made by the real keldra -J 1: list, verify,
// restore, compact, dump and its command-line conventions.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "config/password_cipher.h"
#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/smbd_fixture.h"

using namespace testing_support;

namespace {

// A fixed zone two hours east of UTC, so local times are known exactly.
constexpr const char* kZone = "XYZ-2";
// The three constants below hang together with this one and the zone: 22:13:20 UTC plus two hours
// gives 00:13:20 on the next day, which is the local form the listing must show.
constexpr long kFirstWrite = 1700000000;   // 2023-11-14 22:13:20 UTC
constexpr long kSecondWrite = 1700086400;  // a day later
constexpr const char* kFirstWriteLocal = "2023-11-15 00:13:20";
// Noon local time is 10:00 UTC on the 15th. The first write lies before it and the second, at
// 00:13:20 local time on the 16th, after it, so a cut-off here picks the first version.
constexpr const char* kBetweenWritesLocal = "2023-11-15 12:00:00";

// A final line break adds no empty line, and empty text gives no lines at all, so the counts
// checked in the tests are counts of printed rows.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at tabs only, so paths with spaces stay whole. An empty column between two tabs is kept,
// but one after the last tab is not returned.
std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> columns;
    std::istringstream in(line);
    for (std::string column; std::getline(in, column, '\t');) columns.push_back(column);
    return columns;
}

// Whole seconds only, which is enough for the times set in these tests. A missing file gives -1,
// so a comparison with an expected time fails instead of stopping the test.
long ModifyTimeOf(const std::string& native) {
    struct stat info {};
    return stat(native.c_str(), &info) == 0 ? static_cast<long>(info.st_mtime) : -1;
}

// The four bytes in the machine's own order, ready to be patched into a table. The length is
// passed explicitly because the value may contain zero bytes.
std::string I32Bytes(int32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

// Each test first makes a set with the real backup run, then starts the tool in the same home
// directory, so both work from one keldra.ini and one log.
class ToolTest : public BackupJobTest {
protected:
    // The zone is passed on each call because it governs both the times the tool prints and those
    // it reads after --as-of. Tests that need other variables call RunInHome themselves and must
    // pass TZ again if times matter.
    ProcessResult Tool(const std::vector<std::string>& args) {
        return RunInHome(KELDRA_TOOL_BINARY, args, {{"TZ", kZone}});
    }

    // Two runs: a.txt in two versions (written at kFirstWrite, then
    // kSecondWrite), docs/b.txt and an empty docs/c.bin
    // (both written at kFirstWrite) once.
    void BackUpTwoVersions() {
        MakeDirectories(source + "/docs");
        WriteFile(source + "/a.txt", "first version");
        // The time is set after the write, since writing moves the modify time to the present. The
        // --as-of tests need these exact times to tell the two versions apart.
        SetModifyTime(source + "/a.txt", kFirstWrite);
        WriteFile(source + "/docs/b.txt", std::string(50000, 'b'));
        SetModifyTime(source + "/docs/b.txt", kFirstWrite);
        WriteFile(source + "/docs/c.bin", "");
        SetModifyTime(source + "/docs/c.bin", kFirstWrite);
        WriteSettings({SelectionOf(source)});
        ASSERT_EQ(Run().exitCode, 0);
        // The new text is 22 bytes against 13, and its time is a day later, so the second run sees
        // a.txt as changed by size and by time. The files in docs are left alone and get no second
        // version.
        WriteFile(source + "/a.txt", "second, longer version");
        SetModifyTime(source + "/a.txt", kSecondWrite);
        ASSERT_EQ(Run().exitCode, 0);
    }

    // Selections are plain prefixes, so the closing backslash matters: it limits the match to the
    // directory and what lies in it, and keeps out a neighbour whose name merely begins the same
    // way.
    std::string SourceSelection() const { return Stored(source) + "\\"; }
};

TEST_F(ToolTest, ListShowsTheNewestVersionsInKeyOrderAndEveryVersionOnRequest) {
    BackUpTwoVersions();
    const ProcessResult newest = Tool({"list", CatalogPath()});
    ASSERT_EQ(newest.exitCode, 0) << newest.err;
    EXPECT_EQ(newest.err, "");
    // Directory rows come in key order before what lies in them, marked with
    // a trailing separator; paths are native.
    const std::vector<std::string> lines = LinesOf(newest.out);
    // Five rows: the source directory, a.txt, docs, b.txt and c.bin. The older a.txt is hidden
    // without --versions.
    ASSERT_EQ(lines.size(), 5u) << newest.out;
    EXPECT_EQ(Columns(lines[0])[0], source + "/");
    // A directory row holds no data, so its size columns are zero. Column 3, the time, is left out
    // because the test does not set the directory's modify time.
    EXPECT_EQ(Columns(lines[0])[1] + " " + Columns(lines[0])[2] + " " + Columns(lines[0])[4], "0 0 0");
    const std::vector<std::string> a = Columns(lines[1]);
    ASSERT_EQ(a.size(), 5u) << lines[1];
    EXPECT_EQ(a[0], source + "/a.txt");
    EXPECT_EQ(a[1], "22") << "the newer version's size";
    EXPECT_EQ(a[4], "1");
    EXPECT_EQ(Columns(lines[2])[0], source + "/docs/");
    EXPECT_EQ(Columns(lines[3])[0], source + "/docs/b.txt");
    EXPECT_EQ(Columns(lines[3])[1], "50000");
    // 50000 equal bytes shrink under compression, so the third column must be smaller than the
    // second. The exact size is not checked because it depends on the compressor.
    EXPECT_LT(std::stol(Columns(lines[3])[2]), 50000) << "stored compressed";
    EXPECT_EQ(Columns(lines[3])[3], kFirstWriteLocal) << "modify time in local time";
    EXPECT_EQ(Columns(lines[4])[0], source + "/docs/c.bin");

    // --stored prints the catalog's own form, for scripts written for it.
    const ProcessResult stored = Tool({"list", CatalogPath(), "--stored"});
    ASSERT_EQ(stored.exitCode, 0);
    const std::vector<std::string> storedLines = LinesOf(stored.out);
    ASSERT_EQ(storedLines.size(), 5u) << stored.out;
    // In the stored form the directory keeps its trailing backslash, and the rows come in the same
    // order as in the native listing, so index 3 is b.txt in both.
    EXPECT_EQ(Columns(storedLines[0])[0], Stored(source) + "\\");
    EXPECT_EQ(Columns(storedLines[3])[0], Stored(source + "/docs/b.txt"));

    const ProcessResult every = Tool({"list", CatalogPath(), "--versions"});
    ASSERT_EQ(every.exitCode, 0);
    const std::vector<std::string> all = LinesOf(every.out);
    // One more than the newest-only listing: just a.txt has a second version, and its two rows
    // stand next to each other because they share one key.
    ASSERT_EQ(all.size(), 6u) << every.out;
    EXPECT_EQ(Columns(all[1])[0], source + "/a.txt");
    EXPECT_EQ(Columns(all[2])[0], source + "/a.txt");
    EXPECT_EQ(Columns(all[1])[3], kFirstWriteLocal) << "versions in the order they were stored";

    // The prefix selects as a restore does: case ignored, a plain prefix,
    // typed native or stored.
    std::string lowerDocs = Stored(source + "/docs");
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : lowerDocs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& prefix : {lowerDocs, source + "/docs"}) {
        const ProcessResult docs = Tool({"list", CatalogPath(), prefix});
        ASSERT_EQ(docs.exitCode, 0);
        // The docs directory itself, b.txt and c.bin. The prefix has no trailing separator, so the
        // directory's own row matches too.
        EXPECT_EQ(LinesOf(docs.out).size(), 3u) << prefix << "\n" << docs.out;
    }
    // A prefix that matches nothing is an empty result and not an error, so the status stays 0.
    const ProcessResult none = Tool({"list", CatalogPath(), source + "/zzz"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
}

// A job's number or name stands for its current catalog wherever a catalog
// is asked for; a path is always taken as a path.
TEST_F(ToolTest, AJobNamedInPlaceOfItsCatalogReadsItsCurrentSet) {
    BackUpTwoVersions();
    // The same command is run once with the catalog's path and then with each way of naming the
    // job. The path's output serves as the expected text, so this test need not know any command's
    // format.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list"}, {"list", "--versions"}, {"sets"}, {"verify"}, {"changes"}}) {
        std::vector<std::string> byCatalog = command;
        // The catalog goes straight after the command word, ahead of any option: list --versions
        // becomes list CATALOG --versions.
        byCatalog.insert(byCatalog.begin() + 1, CatalogPath());
        const ProcessResult expected = Tool(byCatalog);
        ASSERT_EQ(expected.exitCode, 0) << command[0] << "\n" << expected.err;
        // The name is matched without regard to case, and 1 is the job's number in the settings.
        for (const char* job : {"Daily", "daily", "1"}) {
            std::vector<std::string> byJob = command;
            byJob.insert(byJob.begin() + 1, job);
            const ProcessResult got = Tool(byJob);
            EXPECT_EQ(got.exitCode, 0) << command[0] << " " << job << "\n" << got.err;
            EXPECT_EQ(got.out, expected.out) << command[0] << " " << job;
        }
    }
    TempDir target;
    const ProcessResult restore = Tool({"restore", "Daily", "--to", target.path(), SourceSelection()});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(ReadFile(target.path() + source + "/a.txt"), "second, longer version");

    // The message must repeat the name that was looked for, so that a mistyped job can be
    // recognised.
    const ProcessResult noJob = Tool({"list", "Weekly"});
    EXPECT_EQ(noJob.exitCode, 1);
    EXPECT_NE(noJob.err.find("Weekly"), std::string::npos) << noJob.err;
    // The slash alone makes this a path. No such file exists in the home directory, so the tool
    // fails even though a job called Daily does exist.
    const ProcessResult path = Tool({"list", "./Daily"});
    EXPECT_EQ(path.exitCode, 1) << "a path is never read as a job's name";
}

// A name is outside input: a line break in it must not split the listing,
// nor an escape reach the terminal.
TEST_F(ToolTest, ListShowsControlCharactersOfNamesAsQuestionMarks) {
    // The name holds a line break and an escape character that starts a clear-screen sequence.
    // Each control character becomes one question mark, and the printable [2J after the escape
    // stays, giving two?lines?[2J.txt.
    WriteFile(source + "/two\nlines\033[2J.txt", "x");
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    const ProcessResult list = Tool({"list", CatalogPath()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(LinesOf(list.out).size(), 2u) << "the directory and the file\n" << list.out;
    EXPECT_NE(list.out.find("two?lines?[2J.txt\t1\t"), std::string::npos) << list.out;
}

// A link shows its text after " -> ", read from its blob rows, also when
// they continue across blob files; verify accepts link and directory rows.
TEST_F(ToolTest, ListShowsTheTextOfEachLinkAndVerifyAcceptsLinks) {
    WriteFile(source + "/target", "t");
    // 304 characters, which is well over the lowered blob row limit set below, so the link's text
    // cannot be stored in one piece.
    const std::string longText = std::string(300, 'x') + "/far";
    ASSERT_EQ(symlink("target", (source + "/near").c_str()), 0);
    // The link points to nothing. The backup must therefore store the link's own text and may not
    // try to open what it names.
    ASSERT_EQ(symlink(longText.c_str(), (source + "/long").c_str()), 0);
    WriteSettings({SelectionOf(source)});
    // Applies to the backup run only. It makes the set that the tool then has to put together
    // again, as list must join the pieces to print the text whole.
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "100"}};
    ASSERT_EQ(Run().exitCode, 0);
    const ProcessResult list = Tool({"list", CatalogPath()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::vector<std::string> lines = LinesOf(list.out);
    // The directory, then long, near and target in key order. The two links come before the plain
    // file only because of their names.
    ASSERT_EQ(lines.size(), 4u) << list.out;
    EXPECT_EQ(Columns(lines[1])[0], source + "/long -> " + longText);
    // The size of a link is the length of its text, 304 here, and not the size of what it points
    // to.
    EXPECT_EQ(Columns(lines[1])[1], std::to_string(longText.size()));
    EXPECT_EQ(Columns(lines[2])[0], source + "/near -> target");
    const ProcessResult verify = Tool({"verify", CatalogPath()});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
}

// Each says what is wrong in plain words, not in the table's own.
TEST_F(ToolTest, ListAndRestoreRefuseWhatIsNoCatalog) {
    BackUpTwoVersions();
    WriteFile(home / "notes.txt", "not a table at all");
    // The blob file is a well-formed table but no catalog, notes.txt is no table, and the last
    // file does not exist. The first expected text stops at the open bracket because the reason
    // after it is not pinned down.
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {backup + "/Daily_files1.kdb", backup + "/Daily_files1.kdb is not a backup catalog ("},
        {home / "notes.txt", home / "notes.txt is not a backup catalog (not a Keldra table file)"},
        {backup + "/missing.kdb", "cannot open catalog " + backup + "/missing.kdb (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const ProcessResult list = Tool({"list", c.path});
        EXPECT_EQ(list.exitCode, 1) << c.path;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the expected text.
        EXPECT_EQ(list.err.rfind("keldra-tool: " + c.problem, 0), 0u) << list.err;
        const ProcessResult restore = Tool({"restore", c.path, "--to", home.path(), "/"});
        EXPECT_EQ(restore.exitCode, 1) << c.path;
        // The same problem text as for list, with the command's name in front. Both commands must
        // describe a bad catalog alike.
        EXPECT_EQ(restore.err.rfind("keldra-tool: restore: " + c.problem, 0), 0u) << restore.err;
        EXPECT_EQ(restore.err.find("can't be"), std::string::npos) << restore.err;
    }
}

TEST_F(ToolTest, VerifyIsQuietOnASoundSetAndNamesEachProblemOfADamagedOne) {
    BackUpTwoVersions();
    const ProcessResult sound = Tool({"verify", CatalogPath()});
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_EQ(sound.out + sound.err, "");

    // The apply functions are plain function pointers, so their lambdas cannot capture anything
    // and get the file to damage as an argument.
    struct Damage {
        const char* what;
        std::string file;
        void (*apply)(const std::string& file);
    };
    // The cut at 16000 bytes lies past the table's 15470-byte header, so the blob file still opens
    // and the loss shows only when its contents are checked.
    const Damage damages[] = {
        {"a blob file cut short", backup + "/Daily_files1.kdb",
         [](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), 16000), 0); }},
        {"the catalog's root node overwritten", CatalogPath(),
         [](const std::string& file) {
             // The offset at 15250 in the header leads to the root node of the key. Overwriting
             // the node's first eight bytes leaves the header intact, so the damage is found only
             // by walking the tree.
             Patch(file, ReadI32At(file, 15250), I32Bytes(0x7FFFFFFF) + I32Bytes(-7));
         }},
    };
    for (const Damage& damage : damages) {
        // The whole file is kept and written back at the end of the round, so that each damage is
        // checked alone and does not add to the one before.
        const std::string saved = ReadFile(damage.file);
        damage.apply(damage.file);
        const ProcessResult damaged = Tool({"verify", CatalogPath()});
        EXPECT_EQ(damaged.exitCode, 1) << damage.what;
        EXPECT_EQ(damaged.out, "");
        const std::vector<std::string> problems = LinesOf(damaged.err);
        EXPECT_FALSE(problems.empty()) << damage.what;
        bool named = false;
        // One line that names the damaged file is enough. The other lines may report what follows
        // from the damage, and their number and wording are left open.
        for (const std::string& line : problems) named |= line.find(damage.file) != std::string::npos;
        EXPECT_TRUE(named) << damage.what << ":\n" << damaged.err;
        WriteFile(damage.file, saved);
    }
}

TEST_F(ToolTest, RestoreAsOfADateIntoADirectoryThenSkipsOrOverwrites) {
    BackUpTwoVersions();
    TempDir target;
    // The target directory is followed by the full local path of the source. A source at /tmp/x
    // restored into /tmp/y therefore ends up in /tmp/y/tmp/x.
    const std::string restored = target.path() + source;  // the root C: is dropped
    const ProcessResult asOf = Tool({"restore", CatalogPath(), "--to", target.path() + "/",
                                     "--as-of", kBetweenWritesLocal, SourceSelection()});
    ASSERT_EQ(asOf.exitCode, 0) << asOf.err;
    // The files a.txt, b.txt and c.bin. Directories are made as needed but not counted.
    EXPECT_EQ(asOf.out, "3 restored, 0 skipped, 0 failed\n");
    EXPECT_EQ(asOf.err, "") << "no progress line without a terminal";
    EXPECT_EQ(ReadFile(restored + "/a.txt"), "first version");
    // The modify time comes back with the contents. A later backup of the restored tree would
    // otherwise see a file with a new time.
    EXPECT_EQ(ModifyTimeOf(restored + "/a.txt"), kFirstWrite);
    EXPECT_EQ(ReadFile(restored + "/docs/b.txt"), std::string(50000, 'b'));
    EXPECT_TRUE(FileExists(restored + "/docs/c.bin"));

    // An existing file is kept unless overwriting is asked for; then the
    // newest version replaces it.
    const ProcessResult kept = Tool({"restore", CatalogPath(), "--to", target.path(),
                                     Stored(source + "/a.txt")});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    // A file kept because it exists counts as skipped, and skipping is no failure, so the status
    // remains 0.
    EXPECT_EQ(kept.out, "0 restored, 1 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(restored + "/a.txt"), "first version");
    const ProcessResult replaced = Tool({"restore", CatalogPath(), "--to", target.path(),
                                         "--overwrite", Stored(source + "/a.txt")});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    // The destination held the first version, and without --as-of the newest one is chosen, so
    // both the contents and the time must change.
    EXPECT_EQ(ReadFile(restored + "/a.txt"), "second, longer version");
    EXPECT_EQ(ModifyTimeOf(restored + "/a.txt"), kSecondWrite);

    // A cut-off before every version restores nothing; a date alone is its
    // midnight.
    TempDir early;
    // An empty result is a success here as well: no version is old enough, so nothing is restored,
    // skipped or failed.
    const ProcessResult before = Tool({"restore", CatalogPath(), "--to", early.path(), "--as-of",
                                       "2000-01-01", SourceSelection()});
    EXPECT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(before.out, "0 restored, 0 skipped, 0 failed\n");

    // A native selection names the same files as the stored one; the day
    // after the first write holds its version.
    TempDir native;
    // Midnight at the start of the 16th comes 13 minutes and 20 seconds before the second write at
    // 00:13:20, so the first version is still the newest one allowed.
    const ProcessResult typed = Tool({"restore", CatalogPath(), "--to", native.path(), "--as-of",
                                      "2023-11-16", source + "/a.txt"});
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    EXPECT_EQ(typed.out, "1 restored, 0 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(native.path() + source + "/a.txt"), "first version");
}

// On a terminal the file being restored is shown on one line rewritten in
// place, cleared before the counts.
TEST_F(ToolTest, RestoreShowsAProgressLineOnATerminal) {
    if (!FileExists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) for a terminal";
    BackUpTwoVersions();
    TempDir target;
    // script hands this text to a shell, so each path is put in single quotes to keep its
    // backslashes and any spaces as they are.
    const std::string command = std::string("'") + KELDRA_TOOL_BINARY + "' restore '" +
                                CatalogPath() + "' --to '" + target.path() + "' '" +
                                Stored(source + "/docs") + "'";
    // script runs the command on a pseudo-terminal. The e option passes the command's exit status
    // on, without which the check below would see only script's own, and the typescript goes to
    // /dev/null.
    const ProcessResult run = RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"},
                                         {{"KELDRA_HOME", home.path()}});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // A carriage return and the erase-to-end-of-line sequence come first, so a shorter path leaves
    // no remains of a longer one before it.
    EXPECT_NE(run.out.find("\r\033[KRestoring "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("docs\\b.txt"), std::string::npos) << "long paths keep their end";
    // The counts begin with the same erase sequence, which removes the last progress line. The
    // selection covers b.txt and c.bin, hence two files.
    EXPECT_NE(run.out.find("\r\033[K2 restored, 0 skipped, 0 failed"), std::string::npos)
        << run.out;
}

TEST_F(ToolTest, RestoreInPlaceWritesMissingFilesAndKeepsExistingOnes) {
    BackUpTwoVersions();
    // Removing docs makes two files missing, and the edit below changes a third. That gives two
    // restored and one skipped, and the edited file must keep its new text.
    RemoveTree(source + "/docs");
    WriteFile(source + "/a.txt", "edited since");
    const ProcessResult run = Tool({"restore", CatalogPath(), "--original", SourceSelection()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "2 restored, 1 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(source + "/docs/b.txt"), std::string(50000, 'b'));
    EXPECT_EQ(ModifyTimeOf(source + "/docs/b.txt"), kFirstWrite);
    EXPECT_EQ(ReadFile(source + "/a.txt"), "edited since");
    EXPECT_NE(ReadFile(home / "Keldra.log").find("Restore finished: 2 files restored"),
              std::string::npos)
        << "the engine's log goes to the program directory";
}

// The tool reads keldra's settings: a drive letter mapped there leads the
// restore to the file's original place.
TEST_F(ToolTest, RestoreInPlaceFollowsTheDriveLettersOfKeldrasSettings) {
    WriteFile(source + "/notes.txt", "on drive D");
    // The selection is relative to drive 2, and D stands for the source directory itself, so
    // notes.txt alone names the file.
    WriteSettings({"2,notes.txt"}, kEveryDayNoRotation, "[DriveLetters]\nD=" + source + "\n");
    std::string ini = ReadFile(home / "keldra.ini");
    // Puts D: into the drive table as number 2, which the selection refers to. The search text is
    // exactly five characters long, and it must be present, since replace throws when given a
    // position past the end.
    ini.replace(ini.find("1=C:\n"), 5, "1=C:\n2=D:\n");
    WriteFile(home / "keldra.ini", ini);
    ASSERT_EQ(Run().exitCode, 0);
    RemoveTree(source + "/notes.txt");
    const ProcessResult run = Tool({"restore", CatalogPath(), "--original", "D:\\"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1 restored, 0 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(source + "/notes.txt"), "on drive D");
}

// A target directory on a share is a stored path, reached with the
// credentials of keldra's drive table.
TEST_F(ToolTest, RestoreIntoADirectoryOnAShare) {
    SmbdFixture smbd;
    KELDRA_START_SMBD(smbd);
    BackUpTwoVersions();
    // The share is entered as drive 2 only after the backup. It plays no part in what is stored
    // and serves purely to give the restore its credentials.
    std::string ini = ReadFile(home / "keldra.ini");
    ini.replace(ini.find("1=C:\n"), 5, "1=C:\n2=" + smbd.ShareRoot() + "\n");
    ini += "[Drive2]\nuser=" + smbd.user() +
           "\npassword=" + PasswordCipher(PasswordKeyText()).Encode(smbd.password()) + "\n";
    WriteFile(home / "keldra.ini", ini);
    const ProcessResult run = Tool({"restore", CatalogPath(), "--to", smbd.ShareRoot() + "\\INTO\\",
                                    Stored(source + "/docs/b.txt")});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(home / "Keldra.log");
    EXPECT_EQ(run.out, "1 restored, 0 skipped, 0 failed\n");
    // The file is looked up in the directory the server exports. As with a local target, the drive
    // C: is dropped and the rest of the path is kept below INTO.
    EXPECT_EQ(ReadFile(smbd.ShareDirectory() + "/INTO" + source + "/docs/b.txt"),
              std::string(50000, 'b'));
}

// What a share cannot hold (owners, attributes, special files) is left out
// with one line; the files come back.
TEST_F(ToolTest, RestoreToAShareLeavesOutWhatItCannotHoldWithOneLine) {
    SmbdFixture smbd;
    KELDRA_START_SMBD(smbd);
    MakeDirectories(source + "/docs");
    // Each file holds its own name as its contents, so a mix-up between the two would show. Both
    // get an extended attribute, so that there are two occasions for the message which may appear
    // only once.
    for (const char* name : {"/docs/a.txt", "/docs/b.txt"}) {
        WriteFile(source + name, name);
        ASSERT_EQ(::setxattr((source + name).c_str(), "user.tag", "x", 1, 0), 0);
    }
    // A named pipe has no contents to copy and cannot be made on the share. It is the one skipped
    // entry in the counts below.
    ASSERT_EQ(::mkfifo((source + "/docs/fifo").c_str(), 0644), 0);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    std::string ini = ReadFile(home / "keldra.ini");
    ini.replace(ini.find("1=C:\n"), 5, "1=C:\n2=" + smbd.ShareRoot() + "\n");
    ini += "[Drive2]\nuser=" + smbd.user() +
           "\npassword=" + PasswordCipher(PasswordKeyText()).Encode(smbd.password()) + "\n";
    WriteFile(home / "keldra.ini", ini);
    const ProcessResult run = Tool({"restore", CatalogPath(), "--to", smbd.ShareRoot() + "\\INTO\\",
                                    Stored(source + "/docs") + "\\"});
    // The log is read before the checks so that it can be shown when the restore fails, and it is
    // the place where the single line is looked for.
    const std::string log = ReadFile(home / "Keldra.log");
    ASSERT_EQ(run.exitCode, 0) << run.err << log;
    EXPECT_EQ(run.out, "2 restored, 1 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(smbd.ShareDirectory() + "/INTO" + source + "/docs/b.txt"), "/docs/b.txt");
    const std::string line = "were not restored to a share";
    const size_t first = log.find(line);
    // The message must be there, and a second search that starts just past the first find must
    // come up empty. Together they prove it was written exactly once.
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line, not one per file\n" << log;
}

TEST_F(ToolTest, RestoreFailsWithStatusOneWhenAFileCannotBeRestored) {
    BackUpTwoVersions();
    // The catalog stays whole while the blob file loses nearly everything past its header, so the
    // files are still selected but their contents cannot be read.
    ASSERT_EQ(truncate((backup + "/Daily_files1.kdb").c_str(), 16000), 0);
    TempDir target;
    const ProcessResult run = Tool({"restore", CatalogPath(), "--to", target.path(),
                                    SourceSelection()});
    EXPECT_EQ(run.exitCode, 1);
    // The number of failed files is left open. The two checks together say only that a count is
    // printed and that it is not zero; the comma and space keep a count such as 10 from being read
    // as 0.
    EXPECT_NE(run.out.find(" failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(", 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Keldra.log"), std::string::npos) << run.err;
}

TEST_F(ToolTest, CompactedSetKeepsEveryRowAndVerifies) {
    BackUpTwoVersions();
    const std::string copy = home / "copy";
    MakeDirectories(copy);
    // Each table of a set is compacted by itself. The copies must keep their file names, because
    // the blob files are found from the name of the catalog they lie beside.
    const ProcessResult compact = Tool({"compact", CatalogPath(), copy + "/Daily_catalog.kdb"});
    ASSERT_EQ(compact.exitCode, 0) << compact.err;
    EXPECT_EQ(compact.out + compact.err, "");
    ASSERT_EQ(Tool({"compact", backup + "/Daily_files1.kdb", copy + "/Daily_files1.kdb"}).exitCode,
              0);
    // Verifying the copy checks the two compacted tables against each other, which shows that the
    // links from catalog rows to blob rows survived.
    const ProcessResult verify = Tool({"verify", copy + "/Daily_catalog.kdb"});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // Sizes and times are 64-bit integers in double fields: they must come
    // through unchanged.
    EXPECT_EQ(Tool({"list", copy + "/Daily_catalog.kdb", "--versions"}).out,
              Tool({"list", CatalogPath(), "--versions"}).out);
    TempDir target;
    const ProcessResult restore = Tool({"restore", copy + "/Daily_catalog.kdb", "--to",
                                        target.path(), SourceSelection()});
    EXPECT_EQ(restore.out, "3 restored, 0 skipped, 0 failed\n") << restore.err;
    EXPECT_EQ(ReadFile(target.path() + source + "/docs/b.txt"), std::string(50000, 'b'));
}

TEST_F(ToolTest, CompactRefusesToOverwriteItsSourceAndReportsWhatIsNoTable) {
    BackUpTwoVersions();
    const std::string before = ReadFile(CatalogPath());
    // The same file under another spelling. A plain comparison of the two texts would miss it, and
    // the copy would then be written over its own source.
    const ProcessResult same = Tool({"compact", CatalogPath(), backup + "/./Daily_catalog.kdb"});
    EXPECT_EQ(same.exitCode, 1);
    EXPECT_NE(same.err.find("source itself"), std::string::npos) << same.err;
    EXPECT_EQ(ReadFile(CatalogPath()), before);

    WriteFile(home / "text.kdb", "no table");
    // The source is refused for its contents, and the failed copy must not leave a file under the
    // target's name that could be taken for a good one.
    const ProcessResult notTable = Tool({"compact", home / "text.kdb", home / "out.kdb"});
    EXPECT_EQ(notTable.exitCode, 1);
    EXPECT_NE(notTable.err.find("cannot copy"), std::string::npos) << notTable.err;
    EXPECT_FALSE(FileExists(home / "out.kdb")) << "no half copy left behind";
}

// A damaged source is refused (a copy would pass every check while lacking
// what the damage hid), and a compact killed half way leaves nothing under
// the target's name and nothing that keeps the next one from working.
TEST_F(ToolTest, CompactRefusesADamagedSourceAndSurvivesBeingKilled) {
    BackUpTwoVersions();
    // Kept so that the catalog can be put back before the second half, which needs a source that
    // compacts without complaint.
    const std::string sound = ReadFile(CatalogPath());
    const std::string target = home / "copy.kdb";
    // The place is reckoned from an offset stored in the header, so the patch goes into the body
    // of the table and leaves the header as it was.
    Patch(CatalogPath(), ReadI32At(CatalogPath(), 15290) + 1632, std::string(4, 'z'));
    const ProcessResult damaged = Tool({"compact", CatalogPath(), target});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.err.find("is damaged"), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("keldra-tool salvage"), std::string::npos) << damaged.err;
    EXPECT_FALSE(FileExists(target));
    WriteFile(CatalogPath(), sound);

    // The process ends itself at its third write, in the middle of the copy. Any status but 0 will
    // do, since a killed process does not choose one.
    const ProcessResult killed = RunInHome(KELDRA_TOOL_BINARY, {"compact", CatalogPath(), target},
                                           {{"KELDRA_TEST_KILL_AT_WRITE", "3"}});
    ASSERT_NE(killed.exitCode, 0);
    EXPECT_FALSE(FileExists(target)) << "a half copy under the target's name";
    // What a compact killed by an earlier version left: a half target and its journal.
    WriteFile(target, std::string(20000, 'x'));
    WriteFile(target + "-journal", std::string(5000, 'y'));
    // This run has to cope with two kinds of remains at once: those of the killed run just above,
    // and the half target with its journal written by hand.
    const ProcessResult again = Tool({"compact", CatalogPath(), target});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Tool({"list", target, "--versions"}).out, Tool({"list", CatalogPath(), "--versions"}).out);
    // The working copy and its journal must be gone, and so must the stale journal of the target.
    // A journal left beside the finished table could be taken for the table's own.
    EXPECT_FALSE(FileExists(target + ".compacting"));
    EXPECT_FALSE(FileExists(target + ".compacting-journal"));
    EXPECT_FALSE(FileExists(target + "-journal"));
}

TEST_F(ToolTest, DumpShowsHeaderSchemaAndFreeLists) {
    BackUpTwoVersions();
    const ProcessResult dump = Tool({"dump", CatalogPath()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // Six records are the five rows of the newest listing plus the older a.txt. The key allows
    // duplicates because all versions of a file share one path, and both free lists are empty
    // because nothing was deleted.
    for (const char* expected :
         {"signature:     \"MyDB,Formatmark_Velto\"\n", "version:       \"2.60\"\n",
          "record size:   332\n", "record count:  6\n", "trimming:      0 (records stored trimmed)",
          "Fields (13)\n", "File                             CHAR      260\n",
          "CompressedSize                   DOUBLE      8\n", "Keys (1)\n", "Key  DUPLICATE\n",
          "parts: File [start 0, length 128, case-insensitive]\n",
          "record slots:     head -1, 0 entries", "chunk segments:   head -1, 0 entries"})
        EXPECT_NE(dump.out.find(expected), std::string::npos) << expected << "\n" << dump.out;
    // The word marks damage in the dump, so a sound table must not contain it anywhere.
    EXPECT_EQ(dump.out.find("PROBLEM"), std::string::npos) << dump.out;
}

TEST_F(ToolTest, DumpMarksTheDamageOfABrokenTableWithoutTrustingIt) {
    BackUpTwoVersions();
    const std::string table = CatalogPath();
    // A free list that loops on itself (a trimmed slot links at offset 2), a
    // chunk list that leaves the file, a field count past 128 and a root
    // node outside the file.
    constexpr int32_t kSlot = 16000;
    // The slot names itself as the next one. A dump that followed the links without remembering
    // where it had been would never end.
    Patch(table, kSlot + 2, I32Bytes(kSlot));
    // Points the head of the free list at the prepared slot. Without this the loop would exist but
    // never be reached.
    Patch(table, 15370, I32Bytes(kSlot));
    // 0x70000000 is 1879048192, far past the end of the file, so the entry must be reported and
    // not read.
    Patch(table, 15450, I32Bytes(0x70000000));
    // The bytes F4 01 with the low byte first make 0x01F4, which is 500. The dump must report the
    // count and not use it to read that many fields.
    Patch(table, 4646, std::string("\xF4\x01", 2));
    // 0x60000000 is 1610612736, the number expected in the message about the root.
    Patch(table, 15250, I32Bytes(0x60000000));
    const ProcessResult dump = Tool({"dump", table});
    // Showing damage is what dump is for, so a broken table still gives status 0. Only a file that
    // cannot be opened, as at the end of this test, gives 1.
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    for (const char* expected :
         {"PROBLEM: the list loops back to 16000", "PROBLEM: entry 1879048192 lies outside",
          "PROBLEM: field count 500 is outside 0 to 128", "root 1610612736 PROBLEM: outside"})
        EXPECT_NE(dump.out.find(expected), std::string::npos) << expected << "\n" << dump.out;

    // Only 100 bytes, so no header field can be relied on, and the dump has to say so before it
    // prints any.
    WriteFile(home / "short.kdb", std::string(100, '\xFF'));
    const ProcessResult shortFile = Tool({"dump", home / "short.kdb"});
    EXPECT_EQ(shortFile.exitCode, 0) << shortFile.err;
    EXPECT_NE(shortFile.out.find("shorter than the 15470-byte header"), std::string::npos)
        << shortFile.out;
    EXPECT_EQ(Tool({"dump", home / "missing.kdb"}).exitCode, 1);
}

TEST_F(ToolTest, BadArgumentsGiveStatusTwoAndHelpGoesToStandardOutput) {
    // The catalog exists but is empty. Opening it would fail with status 1, so the status 2
    // expected below shows that the arguments are checked before the catalog is touched.
    WriteFile(home / "c.kdb", "");
    const std::string catalog = home / "c.kdb";
    // In turn: a missing or unknown command, too few or too many arguments, an unknown option, no
    // target or two of them, no selection, an option without its value, a date that does not
    // exist, a value for an option that takes none, and selections that name nothing.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"list"},
        {"list", catalog, "prefix", "extra"},
        {"list", catalog, "--bogus"},
        {"verify"},
        {"restore", catalog, "C:\\"},
        {"restore", catalog, "--to", home.path(), "--original", "C:\\"},
        {"restore", catalog, "--to", home.path()},
        {"restore", catalog, "--to"},
        {"restore", catalog, "--original", "--as-of", "2026-02-30 10:00:00", "C:\\"},
        {"restore", catalog, "--original", "--as-of", "yesterday", "C:\\"},
        {"restore", catalog, "--original", "--overwrite=yes", "C:\\"},
        {"restore", catalog, "--original", "home/ann"},  // no root: names nothing
        {"restore", catalog, "--original", ""},
        {"compact", catalog},
        {"salvage", catalog},
        {"dump"},
    };
    for (const std::vector<std::string>& args : bad) {
        const ProcessResult run = Tool(args);
        // Joins the arguments for the failure messages, since the loop gives no other hint which
        // command line went wrong.
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err.find("keldra-tool: "), std::string::npos) << shown;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << shown;
    }
    // Help is given even when the command's other arguments are missing, so restore --help is a
    // success and not a usage error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"restore", "--help"}}) {
        const ProcessResult help = Tool(args);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("Usage: keldra-tool COMMAND", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("salvage CATALOG TARGET-DIRECTORY"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
}

}  // namespace

// The blob files are found from the catalog's own file name, whatever the
// directory and the job are called.
TEST_F(ToolTest, ASetIsReadWhereverItLiesAndWhateverTheJobIsCalled) {
    // Both the directory and the job name contain the word catalog and a dot. Deriving the blob
    // file's name by changing the first such word, or by cutting at the first dot, would lead to
    // the wrong path.
    const std::string directory = home / "Catalog.backups";
    MakeDirectories(directory);
    WriteFile(source + "/a.txt", "in a dotted set");
    // The settings are written out by hand here because both the job's name and its directory
    // differ from those the other tests use.
    WriteFile(home / "keldra.ini", "[Jobs]\n1=my.catalog.v2\n[Job1]\nDirectory=" + directory +
                                       "\n[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n[Job1Selections]\n1=" +
                                       SelectionOf(source) + "\n[Job1Schedule]\nTime=7200\n" +
                                       kEveryDayNoRotation);
    ASSERT_EQ(Run().exitCode, 0);
    const std::string catalog = directory + "/my.catalog.v2_catalog.kdb";
    ASSERT_TRUE(FileExists(directory + "/my.catalog.v2_files1.kdb"));
    const ProcessResult verify = Tool({"verify", catalog});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    TempDir target;
    const ProcessResult restore = Tool({"restore", catalog, "--to", target.path(), SourceSelection()});
    EXPECT_EQ(restore.out, "1 restored, 0 skipped, 0 failed\n") << restore.err;
    EXPECT_EQ(ReadFile(target.path() + source + "/a.txt"), "in a dotted set");
}

namespace {

// A run killed with its catalog journal hot, and then one byte of that
// journal damaged before its last record.
class DamagedJournalTest : public ToolTest {
protected:
    void DamageTheJournal() {
        // Enough files that the second run changes many catalog pages, which its journal then has
        // to hold.
        for (int i = 0; i < 150; ++i) WriteFile(source + "/f" + std::to_string(i), "first " + std::to_string(i));
        WriteSettings({SelectionOf(source)});
        ASSERT_EQ(Run().exitCode, 0);
        journalPath = CatalogPath() + "-journal";
        // The set as the first run left it. It is the starting point for each attempt below, and
        // the salvage test later uses the size of its blob file.
        const std::string saved = home / "saved";
        std::filesystem::copy(backup, saved, std::filesystem::copy_options::recursive);
        // The new texts are longer than the old ones, so each file differs in size and the next
        // run has to store 150 more versions.
        for (int i = 0; i < 150; ++i) WriteFile(source + "/f" + std::to_string(i), "second, longer " + std::to_string(i));
        // A kill late enough that the catalog journal holds two records or more.
        for (int point = 10; point <= 600; point += 10) {
            // Each attempt starts from the same state. Otherwise the remains of one killed run
            // would be dealt with by the next, and the kill point would no longer mean the same.
            std::filesystem::remove_all(backup);
            std::filesystem::copy(saved, backup, std::filesystem::copy_options::recursive);
            runEnvironment["KELDRA_TEST_KILL_AT_WRITE"] = std::to_string(point);
            Run();
            // A run killed before its catalog journal exists, or after it is removed, leaves none.
            // The empty text then gives a synced end of 0 and the search goes on.
            journal = FileExists(journalPath) ? ReadFile(journalPath) : "";
            // A 40-byte header, then records of 16 bytes and a 4096-byte page. The first record
            // ends at 4152 and the head of the second at 4168, so a larger value means the synced
            // part reaches into the second record's page.
            if (SyncedEnd() > 40 + 2 * 16 + 4096) break;
        }
        // Must be cleared, or each later run of the test would be killed at the same write.
        runEnvironment.clear();
        ASSERT_GT(SyncedEnd(), 40 + 2 * 16 + 4096);
        // Byte 2056 lies 2000 bytes into the first record's page. Flipping a single bit keeps the
        // length and the header right, so only a check of the record's contents can notice it.
        journal[40 + 16 + 2000] ^= 0x01;  // the first record's page data, in the synced part
        WriteFile(journalPath, journal);
    }

    // The journal's synced end (its header's bytes 24 to 31).
    int64_t SyncedEnd() const {
        // A journal shorter than its header counts as having nothing synced. The bytes are copied
        // out because the text gives no guarantee of alignment for a 64-bit integer.
        int64_t end = 0;
        if (journal.size() >= 40) std::memcpy(&end, journal.data() + 24, sizeof end);
        return end;
    }

    std::string journalPath;
    // The journal's bytes after the damage was done, exactly as they are on disk. The tests
    // compare the file with them to show that nobody changed it.
    std::string journal;
};

}  // namespace

// The next run stops without touching the catalog or its journal, and every
// reader reports the damage.
TEST_F(DamagedJournalTest, ADamagedJournalStopsTheNextRunAndEveryReaderReportsIt) {
    DamageTheJournal();
    // A fatal failure inside the helper leaves only the helper, so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;
    const std::string catalog = ReadFile(CatalogPath());

    const JobRun run = Run();
    EXPECT_TRUE(run.Has("The journal of " + backup + "/Daily_catalog.kdb is damaged; the table was not changed"))
        << run.Text();
    EXPECT_FALSE(run.Has("Job 'Daily' finished")) << run.Text();
    // The comparison is made inside EXPECT_TRUE so that a failure does not print two whole binary
    // files.
    EXPECT_TRUE(ReadFile(CatalogPath()) == catalog);
    EXPECT_TRUE(ReadFile(journalPath) == journal);

    const ProcessResult verify = Tool({"verify", CatalogPath()});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.err.find("journal is damaged"), std::string::npos) << verify.err;
    TempDir target;
    const ProcessResult restore = Tool({"restore", CatalogPath(), "--to", target.path(), SourceSelection()});
    EXPECT_EQ(restore.exitCode, 1);
    // The reason may come on either output or in the log, so all three are searched together.
    EXPECT_NE((restore.out + restore.err + ReadFile(home / "Keldra.log")).find("journal is damaged"),
              std::string::npos)
        << restore.out << restore.err;
    const ProcessResult list = Tool({"list", CatalogPath()});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("journal is damaged"), std::string::npos) << list.err;
}

// Restores and verifies while a backup stores thousands of files: each sees
// the set as of one checkpoint, all of it and nothing of what followed. The
// rows of a checkpoint are those with the smallest record ids, so the files
// a restore brings back must be exactly those up to the largest record id
// among them.
TEST_F(ToolTest, ReadersSeeOneCheckpointWhileABackupWrites) {
    // Adding 10000 gives each name five digits, f10000 to f14999, so the order of the names is
    // also the order of the numbers.
    const auto name = [](int i) { return "f" + std::to_string(10000 + i); };
    MakeDirectories(source + "/d");
    for (int i = 0; i < 300; ++i) WriteFile(source + "/d/" + name(i), "base " + std::to_string(i));
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    // Enough new files, in a few pieces each, that the backup runs a while.
    const std::string body(40000, 'n');
    // Together with the 300 files already stored this makes 5000, the number of rows expected once
    // the backup is done.
    for (int i = 300; i < 5000; ++i) WriteFile(source + "/d/" + name(i), "new " + std::to_string(i) + body);

    std::atomic<bool> done{false};
    JobRun backupRun;
    // Between here and the join below nothing may leave the test early, as destroying a thread
    // that is still running ends the whole program. The result is read only after the join, and
    // the flag is the one thing both sides use meanwhile.
    std::thread backup([&] {
        backupRun = Run();
        done = true;
    });
    struct Seen {
        std::string out;
        std::set<std::string> names;
    };
    std::vector<Seen> restores;
    std::vector<std::string> verifyProblems;
    // Goes on for as long as the backup runs, and makes at least two rounds even if it finishes at
    // once, so the checks below have something to work on.
    for (int round = 0; !done || round < 2; ++round) {
        TempDir target;
        const ProcessResult restore = Tool({"restore", CatalogPath(), "--to", target.path(), SourceSelection()});
        Seen seen{restore.out + restore.err, {}};
        // The added status makes the text differ from the expected counts, so a failed restore is
        // noticed in the comparison after the join.
        if (restore.exitCode != 0) seen.out += " (exit " + std::to_string(restore.exitCode) + ")";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path()))
            if (entry.is_regular_file()) seen.names.insert(entry.path().filename().string());
        restores.push_back(seen);
        const ProcessResult verify = Tool({"verify", CatalogPath()});
        if (verify.exitCode != 0) verifyProblems.push_back(verify.err);
    }
    backup.join();
    ASSERT_TRUE(backupRun.Has("Job 'Daily' finished")) << backupRun.Text();

    // From each file's bare name to its record id, taken from the finished set. The part after the
    // last backslash is the name the restored file has on disk.
    std::map<std::string, int32_t> recIdOf;
    for (const StoredVersion& version : Set())
        recIdOf[version.file.substr(version.file.rfind('\\') + 1)] = version.row.recId;
    // One entry for each file, so no name was lost or stored under another spelling. The counts
    // below rely on this.
    ASSERT_EQ(recIdOf.size(), 5000u);
    std::set<size_t> counts;
    for (const Seen& seen : restores) {
        int32_t last = 0;
        // A restored file that the set does not know gets -1. It cannot raise the limit, but it
        // still counts as restored, so the comparison below fails.
        for (const std::string& file : seen.names) last = std::max(last, recIdOf.count(file) ? recIdOf[file] : -1);
        size_t upToLast = 0;
        for (const auto& [file, recId] : recIdOf) upToLast += recId <= last ? 1 : 0;
        // Suppose a restore brought back 1000 files and the largest id among them covers 1001
        // rows: one file of that checkpoint was missed. Equal numbers mean there is no gap below
        // the largest id.
        EXPECT_EQ(seen.names.size(), upToLast) << seen.out;
        // The text holds both outputs, so this also demands that nothing was printed to standard
        // error.
        EXPECT_EQ(seen.out, std::to_string(seen.names.size()) + " restored, 0 skipped, 0 failed\n");
        counts.insert(seen.names.size());
    }
    EXPECT_EQ(verifyProblems, std::vector<std::string>{});
    std::string seenCounts;
    // The distinct counts show how many different checkpoints the readers met. They are only
    // reported, since how many there are depends on the machine's speed.
    for (const size_t count : counts) seenCounts += " " + std::to_string(count);
    RecordProperty("restored counts", seenCounts);
    std::fprintf(stderr, "restored counts:%s (%zu restores)\n", seenCounts.c_str(), restores.size());
}

// Salvage copies what the damaged set's files still hold into a new set that
// verifies, restores and takes the next run.
TEST_F(DamagedJournalTest, SalvageMakesANewSetToGoOnFrom) {
    DamageTheJournal();
    if (HasFatalFailure()) return;
    // And the last bytes of the blob file's checkpoint lost: the rows stored
    // there last are gone.
    const std::string blobs = backup + "/Daily_files1.kdb";
    // The new size is reckoned from the saved copy and not from the file the killed run left, so
    // the cut reaches 3000 bytes into what the first run had stored.
    std::filesystem::resize_file(blobs, std::filesystem::file_size(home / "saved/Daily_files1.kdb") - 3000);
    const std::string catalog = ReadFile(CatalogPath());
    const std::string fresh = home / "fresh";
    MakeDirectories(fresh);
    const ProcessResult salvage = Tool({"salvage", CatalogPath(), fresh});
    // Rows were lost, so the status is 1 although a usable new set was made. A caller must not
    // take the status to mean that nothing was written.
    EXPECT_EQ(salvage.exitCode, 1) << salvage.out << salvage.err;
    EXPECT_NE(salvage.err.find("(RecId "), std::string::npos) << "each row left out is named\n" << salvage.err << salvage.out;
    // The output begins with the number of versions kept, and the conversion stops at the first
    // character that is no digit.
    const int salvaged = std::atoi(salvage.out.c_str());
    EXPECT_NE(salvage.out.find(" versions kept, "), std::string::npos) << salvage.out;
    EXPECT_GT(salvaged, 0) << salvage.out;
    EXPECT_LT(salvaged, 150) << salvage.out;
    EXPECT_TRUE(ReadFile(CatalogPath()) == catalog) << "the damaged set is only read";
    EXPECT_TRUE(ReadFile(journalPath) == journal);
    const std::string copy = fresh + "/Daily_catalog.kdb";
    const ProcessResult verify = Tool({"verify", copy});
    // The new set has to be complete in itself: rows whose contents are gone may not be carried
    // over, or verify would report them here.
    EXPECT_EQ(verify.exitCode, 0) << verify.err;

    // Every salvaged row restores to bytes the file had when it was stored.
    TempDir target;
    const ProcessResult restore = Tool({"restore", copy, "--to", target.path(), SourceSelection()});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    int restored = 0;
    for (int i = 0; i < 150; ++i) {
        const std::string path = target.path() + source + "/f" + std::to_string(i);
        if (!FileExists(path)) continue;
        ++restored;
        const std::string bytes = ReadFile(path);
        // Which of the two versions comes back depends on how far the killed run got, so either
        // text will do. A mixture of both, or a text cut short, will not.
        EXPECT_TRUE(bytes == "first " + std::to_string(i) || bytes == "second, longer " + std::to_string(i)) << bytes;
    }
    int fileRows = 0;
    // Bit 0x10 of the attributes marks a directory. Those rows are left out because the loop above
    // counts files only.
    for (const StoredVersion& version : ReadBackupSet(copy)) fileRows += (version.row.attributes & 0x10) ? 0 : 1;
    EXPECT_EQ(restored, fileRows) << salvage.out << salvage.err;
    // The tool's number covers directory rows as well, so it can be larger than the number of
    // files.
    EXPECT_LE(fileRows, salvaged);

    // The job goes on in the new set.
    WriteSettings({SelectionOf(source)});
    std::string ini = ReadFile(home / "keldra.ini");
    // Points the job at the new directory. Only the value after Directory= is changed, so the
    // job's name still leads to the salvaged catalog.
    ini.replace(ini.find("Directory=" + backup), std::string("Directory=" + backup).size(), "Directory=" + fresh);
    WriteFile(home / "keldra.ini", ini);
    const JobRun next = Run();
    EXPECT_TRUE(next.Has("Job 'Daily' finished")) << next.Text();
    EXPECT_EQ(Tool({"verify", copy}).exitCode, 0);
    TempDir latest;
    Tool({"restore", copy, "--to", latest.path(), SourceSelection()});
    // On disk the file has held the second text all along. Whether the salvage kept that version
    // or the run just made stored it, the newest one must now be this.
    EXPECT_EQ(ReadFile(latest.path() + source + "/f7"), "second, longer 7");
}

// A file whose stored bytes continue across blob files is salvaged with all
// its parts, each in the blob file of the same number.
TEST_F(ToolTest, SalvageKeepsAStreamThatContinuesAcrossBlobFiles) {
    // A fixed seed gives the same bytes in each run, and bytes this irregular do not compress to
    // any extent, so the file stays large enough to be split.
    std::mt19937 random(7);
    std::string noise(35000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(source + "/noise.zip", noise);
    WriteFile(source + "/small", "small");
    WriteSettings({SelectionOf(source)});
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "10000"}};
    ASSERT_EQ(Run().exitCode, 0);
    const std::string fresh = home / "fresh";
    MakeDirectories(fresh);
    const ProcessResult salvage = Tool({"salvage", CatalogPath(), fresh});
    EXPECT_EQ(salvage.exitCode, 0) << salvage.err;
    EXPECT_EQ(salvage.out, "3 versions kept, 0 lost\n") << "the directory and its two files";
    const std::string copy = fresh + "/Daily_catalog.kdb";
    const ProcessResult verify = Tool({"verify", copy});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    const std::vector<StoredVersion> chained = VersionsOf(ReadBackupSet(copy), Stored(source + "/noise.zip"));
    ASSERT_EQ(chained.size(), 1u);
    // Makes sure the lowered limit really split the file. With a single part the test would pass
    // without having tried what it is about.
    EXPECT_GT(chained[0].parts, 1);
    EXPECT_TRUE(chained[0].contents == noise);
    // The directory already holds the catalog made above, so the same command must now refuse.
    EXPECT_EQ(Tool({"salvage", CatalogPath(), fresh}).exitCode, 1) << "never over an existing catalog";
}

// A disk that fills while the new set is written, at any of its writes
// (the last ones go out only when the tables close), fails the salvage.
TEST_F(ToolTest, SalvageOntoAFullDiskFails) {
    for (int i = 0; i < 30; ++i) WriteFile(source + "/f" + std::to_string(i), std::string(100 + i, 'x'));
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    // Moves the failure one write further each time until the salvage succeeds, so each write is
    // tried once without knowing how many there are.
    for (int write = 1;; ++write) {
        const std::string fresh = home / ("fresh" + std::to_string(write));
        // A new directory for each attempt, because salvage refuses one that already holds a
        // catalog.
        MakeDirectories(fresh);
        const ProcessResult salvage =
            RunInHome(KELDRA_TOOL_BINARY, {"salvage", CatalogPath(), fresh},
                      {{"TZ", kZone}, {"KELDRA_TEST_ENOSPC_AT_WRITE", std::to_string(write)}});
        if (salvage.exitCode == 0) {
            // Past the salvage's last write: the whole set is there.
            EXPECT_EQ(salvage.out, "31 versions kept, 0 lost\n") << write;
            const std::string copy = fresh + "/Daily_catalog.kdb";
            const ProcessResult verify = Tool({"verify", "--data", copy});
            EXPECT_EQ(verify.exitCode, 0) << write << "\n" << verify.out << verify.err;
            // Thirty files and their directory. The rows are read here by the test itself, so the
            // result does not rest on the tool's word alone.
            EXPECT_EQ(ReadBackupSet(copy).size(), 31u) << write;
            // The attempts before this one must have failed. If the variable had no effect the
            // first attempt would succeed, and the test would have shown nothing.
            EXPECT_GT(write, 2);
            break;
        }
        // Exactly 1, so an attempt that crashed does not pass for one that reported its failure.
        EXPECT_EQ(salvage.exitCode, 1) << write << "\n" << salvage.out << salvage.err;
        // Ends the test if the salvage never succeeds, which would otherwise keep this loop
        // running.
        ASSERT_LT(write, 200);
    }
}

namespace {

// Salvage keeps at least every version that list, restore and verify --data
// can read from the same set, whatever the set's state.
class SalvageKeepsTest : public ToolTest {
protected:
    void SetUp() override {
        for (int i = 0; i < 300; ++i) WriteFile(source + "/f" + std::to_string(i), "first " + std::to_string(i));
        WriteSettings({SelectionOf(source)});
        ASSERT_EQ(Run().exitCode, 0);
        // The even-numbered files get a second version and the odd ones keep a single one, so the
        // set holds both kinds.
        for (int i = 0; i < 300; i += 2) WriteFile(source + "/f" + std::to_string(i), "second, longer " + std::to_string(i));
        ASSERT_EQ(Run().exitCode, 0);
        std::filesystem::copy(backup, saved, std::filesystem::copy_options::recursive);
    }

    void BackToTheSavedSet() {
        // The whole directory goes, and with it any journal a killed run left. A journal that
        // stayed behind would be applied to the tables copied in next.
        std::filesystem::remove_all(backup);
        std::filesystem::copy(saved, backup, std::filesystem::copy_options::recursive);
    }

    // A set, so neither order nor repetition matters when two listings are compared. Rows that
    // print alike count as one.
    static std::set<std::string> Lines(const std::string& text) {
        std::set<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.insert(line);
        return lines;
    }

    // The files a restore of the whole source brings back.
    std::set<std::string> Restored(const std::string& catalog) {
        TempDir target;
        // The status is ignored on purpose: a restore from a damaged set may fail for some files
        // and still bring back others, and those are what counts here.
        Tool({"restore", catalog, "--to", target.path(), SourceSelection()});
        std::set<std::string> files;
        const std::string root = target.path() + source;
        // Nothing at all may have been restored, and the iterator throws when its directory does
        // not exist.
        if (std::filesystem::exists(root))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                files.insert(entry.path().filename().string());
        return files;
    }

    // Salvages the set as it stands and checks the new set against what the
    // readers of the old one see. Returns the salvage's result.
    ProcessResult ExpectEverythingReadableKept(const std::string& what) {
        // Both readers look at the old set before the salvage runs. Their status is not checked,
        // since a damaged catalog may give an error after some rows have been printed.
        const std::set<std::string> listed = Lines(Tool({"list", CatalogPath(), "--versions"}).out);
        const std::set<std::string> restored = Restored(CatalogPath());
        // The counter gives each call its own directory, as salvage never writes over an existing
        // catalog.
        const std::string fresh = home / ("fresh" + std::to_string(++salvages));
        MakeDirectories(fresh);
        const ProcessResult salvage = Tool({"salvage", CatalogPath(), fresh});
        const std::string copy = fresh + "/Daily_catalog.kdb";
        const ProcessResult verify = Tool({"verify", "--data", copy});
        EXPECT_EQ(verify.exitCode, 0) << what << "\n" << verify.out << verify.err;
        const std::set<std::string> kept = Lines(Tool({"list", copy, "--versions"}).out);
        std::string lost;
        // Only one direction is checked. Salvage may well find more than the readers do, for it
        // can reach rows they no longer see.
        for (const std::string& line : listed)
            if (!kept.count(line)) lost += line + "\n";
        EXPECT_EQ(lost, "") << what << ": versions list shows that salvage lost\n" << salvage.out << salvage.err;
        const std::set<std::string> back = Restored(copy);
        for (const std::string& file : restored) EXPECT_TRUE(back.count(file)) << what << ": " << file;
        // At least as many versions kept as there were distinct lines. Equality is not asked for,
        // since rows that print alike are merged in the listing.
        EXPECT_GE(static_cast<size_t>(std::atoi(salvage.out.c_str())), listed.size()) << what << "\n" << salvage.out;
        std::fprintf(stderr, "%s: list %zu, restore %zu; salvage: %s", what.c_str(), listed.size(), restored.size(),
                     salvage.out.c_str());
        return salvage;
    }

    // Built from the home directory of the base class, which is initialised before this member.
    const std::string saved = home / "saved";
    int salvages = 0;
};

}  // namespace

// A run killed at any write leaves journals that every reader honours:
// salvage keeps every version, and loses none, wherever the kill fell.
TEST_F(SalvageKeepsTest, AKilledRunsSetIsKeptWhole) {
    for (const int point : {3, 10, 25, 50, 100, 200, 400}) {
        BackToTheSavedSet();
        // These files had one version so far, so the killed run adds rows of its own to the set,
        // next to those already stored.
        for (int i = 1; i < 300; i += 2) WriteFile(source + "/f" + std::to_string(i), "third " + std::to_string(i));
        runEnvironment["KELDRA_TEST_KILL_AT_WRITE"] = std::to_string(point);
        Run();
        runEnvironment.clear();
        const std::string what = "killed at write " + std::to_string(point);
        // Comes before the salvage to show that the set is sound once its journals are taken into
        // account. If this fails, the fault lies with the run and not with the salvage.
        const ProcessResult verify = Tool({"verify", "--data", CatalogPath()});
        ASSERT_EQ(verify.exitCode, 0) << what << "\n" << verify.err;
        const ProcessResult salvage = ExpectEverythingReadableKept(what);
        // Stricter than the shared check: nothing is damaged here, so the status must be 0 and no
        // version may be reported as lost.
        EXPECT_EQ(salvage.exitCode, 0) << what << "\n" << salvage.out << salvage.err;
        EXPECT_NE(salvage.out.find(", 0 lost"), std::string::npos) << what << "\n" << salvage.out;
    }
}

// A catalog cut short or with a page of garbage: salvage keeps at least what
// list and restore still read from it.
TEST_F(SalvageKeepsTest, ADamagedCatalogKeepsWhatReadersStillRead) {
    const size_t length = std::filesystem::file_size(CatalogPath());
    // With more than eight pages the places chosen below fall on three different pages: page 1,
    // one from page 4 onwards, and the last.
    ASSERT_GT(length, 8 * 4096u);
    // Each case uses one of the two numbers and sets the other to 0, which works because no case
    // cuts the file to nothing or overwrites the first page.
    struct Case {
        std::string what;
        size_t cut;        // the catalog's new length, or 0
        size_t garbageAt;  // a page overwritten with garbage there, or 0
    };
    // Dividing and multiplying by 4096 rounds down to the start of a page: for 100000 bytes the
    // middle is 49152 and the last page 98304. Taking one off the length first matters when it is
    // an exact multiple, as the result would otherwise be the end of the file.
    const std::vector<Case> cases = {
        {"cut at 30%", length * 3 / 10, 0},  {"cut at 50%", length / 2, 0},
        {"cut at 75%", length * 3 / 4, 0},   {"cut at 95%", length * 95 / 100, 0},
        {"garbage in page 1", 0, 4096},      {"garbage in the middle", 0, length / 2 / 4096 * 4096},
        {"garbage in the last page", 0, (length - 1) / 4096 * 4096},
    };
    for (const Case& c : cases) {
        BackToTheSavedSet();
        if (c.cut) std::filesystem::resize_file(CatalogPath(), c.cut);
        if (c.garbageAt) {
            std::string bytes = ReadFile(CatalogPath());
            // The last page may be shorter than 4096 bytes, so the loop stops at the end of the
            // file. Combining with a value other than zero changes each byte it touches.
            for (size_t i = c.garbageAt; i < std::min(bytes.size(), c.garbageAt + 4096); ++i)
                bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
            WriteFile(CatalogPath(), bytes);
        }
        // The salvage's status is not checked, because losing versions is allowed here. What
        // counts is that nothing is lost that list or restore could still read.
        ExpectEverythingReadableKept(c.what);
    }
}
