// The backup run of the real binary: what it stores, what it leaves alone,
// and the lines it logs.
#include <map>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "engine/backup/run_status.h"
#include "platform/file_system.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// The totals line of a run that stored nothing. With a single source it is logged twice, once for
// the source and once for the run.
const char* const kNoFiles = "0 Files, 0 bytes (native), 0 bytes (compressed)";

}  // namespace

// Follows one set over two runs: the first creates it and numbers its records from 1, the second
// takes up the saved counters and finds nothing to store.
TEST_F(BackupJobTest, FirstRunStartsTheSetAndASecondRunStoresNothing) {
    // The three sizes, 5000, 3 and 70000 bytes, add up to the 75003 expected in the totals below.
    WriteFile(source + "/a.txt", std::string(5000, 'a'));
    MakeDirectories(source + "/sub/deeper");
    WriteFile(source + "/sub/b.txt", "bee");
    WriteFile(source + "/sub/deeper/c.bin", std::string(70000, 'c'));
    WriteSettings({SelectionOf(source)});

    const JobRun first = Run();
    EXPECT_EQ(first.exitCode, 0);
    const std::vector<std::string> expected = {
        "RecId: 0, BlobTableId: 1",
        "TotalSize: 0, TotalCompressed: 0",
        "Job 'Daily' starting",
        "Backup: " + Stored(source),
    };
    // The 2 stands for the start line before the expected block and the last line after it. This
    // has to be an ASSERT, since the iterators below would run past the end of a shorter log.
    ASSERT_GE(first.messages.size(), expected.size() + 2) << first.Text();
    // The start line comes first; the set's lines follow in this order.
    EXPECT_EQ(std::vector<std::string>(first.messages.begin() + 1,
                                       first.messages.begin() + 1 + expected.size()),
              expected)
        << first.Text();
    EXPECT_EQ(first.messages.back(), "Done");
    EXPECT_TRUE(first.Has("Job 'Daily' finished")) << first.Text();
    EXPECT_TRUE(FileExists(backup + "/Daily_catalog.kdb"));
    EXPECT_TRUE(FileExists(backup + "/Daily_files1.kdb"));

    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 3u);
    std::vector<int> recIds;
    // Summed from the catalog rows, so the expected totals do not depend on how well the zlib in
    // use compresses.
    uint64_t stored = 0;
    for (const StoredVersion& v : set) {
        recIds.push_back(v.row.recId);
        stored += v.row.compressedSize;
        EXPECT_EQ(v.row.jobId, 2);
        EXPECT_EQ(v.row.blobTableId, 3);
        EXPECT_EQ(v.row.blobNumber, 1);
        EXPECT_EQ(v.row.compressed, 1);
    }
    // Sorted because only the set of ids matters here: 1 to 3, each used once, in whatever order
    // the walk met the files.
    std::sort(recIds.begin(), recIds.end());
    EXPECT_EQ(recIds, (std::vector<int>{1, 2, 3}));
    ExpectNewVersionsMatchFiles(set, 0);
    const std::string totals = "3 Files, 75003 bytes (native), " + std::to_string(stored) +
                               " bytes (compressed)";
    EXPECT_EQ(std::count(first.messages.begin(), first.messages.end(), totals), 2)
        << "source and run totals\n" << first.Text();
    EXPECT_FALSE(VersionsOf(set, Stored(source + "/sub/deeper/c.bin")).empty());

    const JobRun second = Run();
    // The last id given out and the totals of the first run are read back, so numbering goes on
    // after 3 instead of starting over.
    EXPECT_TRUE(second.Has("RecId: 3, BlobTableId: 1")) << second.Text();
    EXPECT_TRUE(second.Has("TotalSize: 75003, TotalCompressed: " + std::to_string(stored)))
        << second.Text();
    EXPECT_EQ(std::count(second.messages.begin(), second.messages.end(), kNoFiles), 2)
        << second.Text();
    EXPECT_EQ(Set().size(), 3u);
}

// What counts as a change: the attribute bits (permissions included), the
// times of creation and last write and the size; never the last access.
TEST_F(BackupJobTest, OnlyChangedFilesAreStoredAgain) {
    // Each file is named after what happens to it between the two runs.
    for (const char* name : {"accessed", "chmodded", "rewritten", "untouched"})
        WriteFile(source + "/" + name, std::string("contents of ") + name);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);

    platform::FileInfo before, after;
    platform::GetFileInfo(source + "/accessed", before);
    // Moves the access time alone; UTIME_OMIT keeps the last write as it was.
    const timespec accessOnly[2] = {{12345, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, (source + "/accessed").c_str(), accessOnly, 0);
    platform::GetFileInfo(source + "/accessed", after);
    // Without birth times the creation time is the status-change time,
    // which setting any time moves.
    if (after.creationTime != before.creationTime) GTEST_SKIP() << "no birth times here";
    // Changes the permission bits and neither the contents nor the last write, so the attributes
    // alone must give this file away.
    chmod((source + "/chmodded").c_str(), 0600);
    // The new text is as long as the old one, 21 bytes, so the size cannot reveal the change.
    WriteFile(source + "/rewritten", "contents of REWRITTEN");
    // This time lies before the one the first run recorded. A comparison that looked only for
    // newer files would miss it; any difference has to count.
    SetModifyTime(source + "/rewritten", 1700000000);

    const JobRun second = Run();
    // The two are chmodded and rewritten.
    EXPECT_TRUE(second.HasPrefix("2 Files, ")) << second.Text();
    const std::vector<StoredVersion> set = Set();
    EXPECT_EQ(VersionsOf(set, Stored(source + "/accessed")).size(), 1u);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/untouched")).size(), 1u);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/chmodded")).size(), 2u);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/rewritten")).size(), 2u);
    // The first run stored four rows, hence the 4.
    ExpectNewVersionsMatchFiles(set, 4);

    EXPECT_TRUE(Run().HasPrefix(kNoFiles)) << "both versions are known now";
}

// Every file is a zlib stream; the extensions that are compressed already
// get level 0 (stored blocks), which keeps the bytes and adds the check.
TEST_F(BackupJobTest, ListedExtensionsAreStoredAtLevelZero) {
    // One repeated byte shrinks to a small fraction at any real compression level, so the size
    // checks below clearly tell level 0 from the others.
    const std::string bytes(40000, 'q');
    struct Case {
        const char* name;
        std::string contents;
        bool levelZero;
    };
    // Covers upper and mixed case, a double extension, a longer extension that merely begins like
    // a listed one, a bare name without a dot, and empty files of both kinds.
    const Case cases[] = {
        {"archive.zip", bytes, true},  {"ARCHIVE.ZIP", bytes, true}, {"a.tar.gz", bytes, true},
        {"lib.jar", bytes, true},      {"setup.Cab", bytes, true},   {"archive.zipx", bytes, false},
        {"zip", bytes, false},         {"EMPTY.ZIP", "", true},      {"empty.txt", "", false},
    };
    for (const Case& c : cases) WriteFile(source + "/" + c.name, c.contents);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);

    const std::vector<StoredVersion> set = Set();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<StoredVersion> versions = VersionsOf(set, Stored(source + "/" + c.name));
        ASSERT_EQ(versions.size(), 1u);
        const CatalogEntry& row = versions[0].row;
        EXPECT_EQ(row.compressed, 1);
        EXPECT_EQ(uint64_t{row.fileSize}, c.contents.size());
        // Guards the index 1 used next.
        ASSERT_GE(versions[0].storedBytes.size(), 2u);
        // The second header byte carries the level: 0x01 for level 0.
        EXPECT_EQ(static_cast<unsigned char>(versions[0].storedBytes[1]) == 0x01, c.levelZero);
        if (c.levelZero) {
            // Level 0 makes the stream larger than the file: 2 header bytes, 5 for each stored
            // block and 4 for the checksum. That is 11 bytes extra with one block and 16 with two;
            // an empty file still has one block.
            EXPECT_GT(uint64_t{row.compressedSize}, c.contents.size());
            EXPECT_LE(uint64_t{row.compressedSize}, c.contents.size() + 16);
        } else if (c.contents.empty()) {
            // An empty stream at the other levels is 2 header bytes, 2 for an empty block and 4
            // for the checksum.
            EXPECT_EQ(uint64_t{row.compressedSize}, 8u);
        }
    }
    ExpectNewVersionsMatchFiles(set, 0);
}

// Only "." and ".." are left out; a job with SkipDotNames=1 keeps the rule
// that skipped every name beginning with a dot, single-file sources too.
TEST_F(BackupJobTest, NamesBeginningWithADotAreStoredUnlessTheJobSkipsThem) {
    WriteFile(source + "/.profile", "x");
    MakeDirectories(source + "/.git");
    WriteFile(source + "/.git/config", "x");
    WriteFile(source + "/kept", "x");
    MakeDirectories(home / "single");
    WriteFile(home / "single/.bashrc", "single");
    // The second source is a file named directly, which shows that the rule also applies where no
    // directory is being listed.
    const std::vector<std::string> selections = {SelectionOf(source), SelectionOf(home / "single/.bashrc")};
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "SkipDotNames=1" : "no SkipDotNames");
        // Each round needs a new set; rows kept from the round before would mix with the expected
        // ones.
        testing_support::RemoveTree(backup);
        MakeDirectories(backup);
        WriteSettings(selections);
        if (skip) {
            std::string ini = ReadFile(home / "keldra.ini");
            // WriteSettings() can only append after the schedule, so the key is put in by hand.
            // The 7 is the length of "[Job1]\n", and with its bracket and line end the search
            // cannot stop at [Job1Selections].
            ini.replace(ini.find("[Job1]\n"), 7, "[Job1]\nSkipDotNames=1\n");
            WriteFile(home / "keldra.ini", ini);
        }
        ASSERT_EQ(Run().exitCode, 0);
        std::vector<std::string> files;
        // Directory rows are included, so the test also sees whether .git itself got a row.
        for (const StoredVersion& v : AllRows()) files.push_back(v.file);
        std::vector<std::string> expected = {Stored(source), Stored(source + "/kept")};
        if (!skip)
            expected = {Stored(home / "single/.bashrc"), Stored(source), Stored(source + "/.git"),
                        Stored(source + "/.git/config"), Stored(source + "/.profile"),
                        Stored(source + "/kept")};
        // The order of the rows is not under test, so both lists are sorted before they are
        // compared.
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        ExpectNewVersionsMatchFiles(Set(), 0);
    }
}

// Links are stored as links, never followed: their text exactly, relative,
// absolute or dangling, and a link to a directory is not descended. Special
// files and names that cannot be stored faithfully get a line.
TEST_F(BackupJobTest, LinksAreStoredAsTheirTextAndSpecialFilesAsEmptyRowsOfTheirKind) {
    // Lies outside the source, so its file can only get into the set if a link is followed.
    MakeDirectories(home / "outside");
    WriteFile(home / "outside/secret", "not part of the job");
    WriteFile(source + "/real", "real");
    const std::map<std::string, std::string> links = {
        {"absolute", home / "outside/secret"}, {"relative", "real"},
        {"dangling", "../no/such/target"},     {"dir-link", home / "outside"}};
    for (const auto& [name, text] : links) ASSERT_EQ(symlink(text.c_str(), (source + "/" + name).c_str()), 0);
    mkfifo((source + "/fifo").c_str(), 0644);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = source + "/socket";
    // Leaves the last byte of the zeroed array alone, so the path stays terminated even if it has
    // to be cut.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket's entry in the source directory.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A backslash is an ordinary character in a native name but the separator in stored paths.
    WriteFile(source + "/back\\slash", "x");
    WriteSettings({SelectionOf(source), SelectionOf(source + "/relative")});

    const JobRun run = Run();
    close(listener);
    EXPECT_EQ(run.exitCode, 0);
    const std::string stored = Stored(source);
    // A reader without the extension sees empty files; the extra entry
    // says what they are.
    for (const auto& [name, type] : {std::pair{"fifo", SpecialType::Fifo}, std::pair{"socket", SpecialType::Socket}}) {
        const std::vector<StoredVersion> special = VersionsOf(Set(), stored + "\\" + name);
        ASSERT_EQ(special.size(), 1u) << name << "\n" << run.Text();
        EXPECT_EQ(special[0].row.compressed, 1);
        EXPECT_EQ(uint64_t{special[0].row.fileSize}, 0u);
        EXPECT_EQ(special[0].problem, "");
        ASSERT_TRUE(special[0].hasExtra) << name;
        EXPECT_EQ(special[0].extra.type, type);
    }
    const std::vector<StoredVersion> set = Set();
    EXPECT_EQ(set.size(), 8u) << "real, four links, two special files, a name holding a backslash; "
                                 "the source naming a link adds no row";
    for (const auto& [name, text] : links) {
        SCOPED_TRACE(name);
        const std::vector<StoredVersion> versions = VersionsOf(set, stored + "\\" + name);
        ASSERT_EQ(versions.size(), 1u);
        const CatalogEntry& row = versions[0].row;
        struct stat st {};
        // lstat() describes the link itself; stat() would describe its target and fail for the
        // dangling one.
        lstat((source + "/" + name).c_str(), &st);
        // The permission bits sit in the upper half of the attributes. A link with mode 0777 gives
        // 0x1FF0000, and with the two low bits 0x1FF0420.
        EXPECT_EQ(static_cast<uint32_t>(row.attributes),
                  0x400u | 0x20u | ((static_cast<uint32_t>(st.st_mode) & 07777u) << 16));
        // A link's text is stored raw, so both sizes equal its length and the stored bytes can be
        // compared directly, without unpacking.
        EXPECT_EQ(row.compressed, 0);
        EXPECT_EQ(uint64_t{row.fileSize}, text.size());
        EXPECT_EQ(uint64_t{row.compressedSize}, text.size());
        EXPECT_EQ(versions[0].storedBytes, text);
        EXPECT_EQ(uint64_t{row.modifyDate}, platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }
    // A row here would mean that the walk went through the link into the directory outside.
    EXPECT_TRUE(VersionsOf(set, stored + "\\dir-link\\secret").empty());
    ExpectNewVersionsMatchFiles(set, 0);

    // Unchanged links are not stored again; a link whose text changed is.
    EXPECT_TRUE(Run().Has("0 Files, 0 bytes (native), 0 bytes (compressed)"));
    // The text of a link cannot be edited in place, so the link is removed and made again.
    unlink((source + "/relative").c_str());
    ASSERT_EQ(symlink("real-but-longer", (source + "/relative").c_str()), 0);
    const JobRun third = Run();
    // The new text has 15 characters, and being uncompressed it counts 15 in both totals.
    EXPECT_TRUE(third.HasPrefix("1 Files, 15 bytes (native), 15 bytes")) << third.Text();
    const std::vector<StoredVersion> relative = VersionsOf(Set(), stored + "\\relative");
    // The earlier version stays in the set, and the new one comes after it.
    ASSERT_EQ(relative.size(), 2u);
    EXPECT_EQ(relative[1].storedBytes, "real-but-longer");
}

// Each directory the walk enters is a row of its own: bit 16 with its
// permission bits and times, no blob row, and stored again only when it
// changed. A drive root has no row.
TEST_F(BackupJobTest, DirectoriesAreRowsOfTheirOwnEmptyAndPrivateOnesToo) {
    MakeDirectories(source + "/empty");
    MakeDirectories(source + "/private/inner");
    WriteFile(source + "/private/key", "k");
    // A mode unlike the usual default, so a row that recorded fixed permissions would be noticed.
    chmod((source + "/private").c_str(), 0700);
    WriteSettings({SelectionOf(source)});
    const JobRun first = Run();
    EXPECT_TRUE(first.HasPrefix("1 Files, 1 bytes (native)")) << "directories are no files\n" << first.Text();

    const std::vector<StoredVersion> rows = AllRows();
    // The empty name is the source directory itself, which gets a row like the ones below it.
    for (const char* name : {"", "/empty", "/private", "/private/inner"}) {
        SCOPED_TRACE(name);
        const std::vector<StoredVersion> versions = VersionsOf(rows, Stored(source + name));
        ASSERT_EQ(versions.size(), 1u);
        const CatalogEntry& row = versions[0].row;
        struct stat st {};
        stat((source + name).c_str(), &st);
        // The low half holds the directory bit and nothing else; the permission bits are checked
        // separately in the upper half.
        EXPECT_EQ(row.attributes & 0xFFFF, 0x10);
        EXPECT_EQ((static_cast<uint32_t>(row.attributes) >> 16) & 07777u, st.st_mode & 07777u);
        EXPECT_EQ(uint64_t{row.modifyDate}, platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
        // A directory has no data, so its row carries no record id, no blob number and no stored
        // parts.
        EXPECT_EQ(row.recId, 0);
        EXPECT_EQ(row.blobNumber, 0);
        EXPECT_EQ(uint64_t{row.fileSize}, 0u);
        EXPECT_EQ(uint64_t{row.compressedSize}, 0u);
        EXPECT_EQ(row.compressed, 0);
        EXPECT_EQ(versions[0].parts, 0);
    }

    const JobRun second = Run();
    // Rows are counted over the whole set, so a directory stored again without a change would show
    // up here.
    EXPECT_EQ(AllRows().size(), rows.size()) << second.Text();
    // Changing the mode of a directory does not touch its parent's last write, so exactly one row
    // is added: the new version of this directory.
    chmod((source + "/empty").c_str(), 0750);
    Run();
    EXPECT_EQ(VersionsOf(AllRows(), Stored(source + "/empty")).size(), 2u);
    EXPECT_EQ(AllRows().size(), rows.size() + 1);
}

TEST_F(BackupJobTest, AnUnreadableFileIsSkippedAndLogged) {
    WriteFile(source + "/locked", "x");
    WriteFile(source + "/open", "y");
    // Without root the run keeps the test's own user, and mode 0 shuts out the owner as well.
    chmod((source + "/locked").c_str(), 0);
    // The run goes as an unprivileged user, for whom mode 0 means no access.
    for (const std::string& directory : {home.path(), source, backup})
        chmod(directory.c_str(), 0777);
    WriteSettings({SelectionOf(source)});
    // The settings were written by the test's user, so the other user needs the read bit to load
    // them.
    chmod((home / "keldra.ini").c_str(), 0644);

    const JobRun run = Run({"-J", "1"}, 65534);
    // By convention a launcher returns 126 when it cannot execute the program and 127 when it
    // cannot find it, so the job itself never started.
    if (run.exitCode == 126 || run.exitCode == 127)
        GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
    // The run goes on past the unreadable file and stores the other one, but its exit code differs
    // from the 0 of a complete run.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.Has("Problem opening file: " + Stored(source + "/locked"))) << run.Text();
    // The one byte of "open" becomes 9: 2 header bytes, 3 for the compressed block and 4 for the
    // checksum.
    EXPECT_TRUE(run.Has("1 Files, 1 bytes (native), 9 bytes (compressed)")) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].row.recId, 1) << "no record id is used up by the skipped file";
    RunStatus status;
    // The status file in the backup directory repeats what was left out: the count, and the path
    // with its error number and text.
    ASSERT_TRUE(ParseRunStatus(ReadFile(backup + "/Daily.status"), status));
    EXPECT_EQ(status.leftOutFiles, 1u);
    EXPECT_EQ(status.leftOutText, Stored(source + "/locked") + " (13, Permission denied)");
}

// Nothing is skipped without a line: an entry of a directory that can be
// listed but not searched, and a directory that cannot be listed, each named.
TEST_F(BackupJobTest, EntriesAndDirectoriesThatCannotBeReadAreNamedInTheLog) {
    MakeDirectories(source + "/unsearchable");
    MakeDirectories(source + "/unlistable");
    WriteFile(source + "/unsearchable/inner", "x");
    WriteFile(source + "/unlistable/inner", "y");
    WriteFile(source + "/open", "z");
    // Read permission without the execute bit lets the names be listed, while asking for
    // information about an entry fails.
    chmod((source + "/unsearchable").c_str(), 0644);
    // The files inside had to be written first, because this mode keeps an ordinary user from
    // creating them.
    chmod((source + "/unlistable").c_str(), 0);
    for (const std::string& directory : {home.path(), source, backup}) chmod(directory.c_str(), 0777);
    WriteSettings({SelectionOf(source)});
    chmod((home / "keldra.ini").c_str(), 0644);

    const JobRun run = Run({"-J", "1"}, 65534);
    // Restored right after the run, before a skip or a failed ASSERT can leave the test, so that
    // the directories can be entered again when the tree is removed.
    chmod((source + "/unsearchable").c_str(), 0755);
    chmod((source + "/unlistable").c_str(), 0755);
    if (run.exitCode == 126 || run.exitCode == 127)
        GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.Has("Problem reading file information: " + Stored(source + "/unsearchable/inner") +
                        " (13, Permission denied)"))
        << run.Text();
    EXPECT_TRUE(run.Has("Cannot list " + Stored(source + "/unlistable") + " (13, Permission denied)"))
        << run.Text();
    // Directory rows are filtered out by Set(), so "open" is the only row expected.
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].file, Stored(source + "/open"));
    RunStatus status;
    ASSERT_TRUE(ParseRunStatus(ReadFile(backup + "/Daily.status"), status));
    // The entry "inner" of the unsearchable directory counts as a file. What the unlistable
    // directory holds cannot be known, so it counts once, as a directory, and LeftOut() adds the
    // two up.
    EXPECT_EQ(status.leftOutFiles, 1u);
    EXPECT_EQ(status.leftOutDirectories, 1u);
    EXPECT_EQ(status.LeftOut(), 2u);
}

TEST_F(BackupJobTest, AMissingSourceDirectoryIsLoggedAndTheNextSourceRuns) {
    WriteFile(source + "/a", "a");
    // The missing source comes first, so the row of the second one proves that the run went on
    // after the error.
    WriteSettings({SelectionOf(home / "missing"), SelectionOf(source)});
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("Cannot list " + Stored(home / "missing") + " (2, No such file or directory)"))
        << run.Text();
    EXPECT_TRUE(run.Has("Backup: " + Stored(source))) << run.Text();
    EXPECT_EQ(Set().size(), 1u);
}

// A file that gives fewer bytes than listed (a file that shrank; sysfs files
// list 4096 bytes and hold a line) keeps what was read, and the row records
// that size, so the next run stores the file again.
TEST_F(BackupJobTest, AFileGivingFewerBytesThanListedKeepsWhatWasRead) {
    const std::string native = "/sys/devices/system/cpu/online";
    platform::FileInfo info;
    const std::string contents = ReadFile(native);
    // Needs a listed size above the real one; where the file is absent or the sizes agree, there
    // is nothing to test.
    if (platform::GetFileInfo(native, info) != 0 || info.size <= contents.size())
        GTEST_SKIP() << native << " is missing or not shorter than listed";
    WriteSettings({SelectionOf(native)});
    const JobRun run = Run();
    // The number in the message is what was really read, not the listed size.
    EXPECT_TRUE(run.Has("File shrank while it was read: " + Stored(native) + "; its first " +
                        std::to_string(contents.size()) + " bytes were stored"))
        << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].contents, contents);
    // With contents such as "0-3\n" the row says 4 although the listing says 4096; this difference
    // is what makes the next run store the file again.
    EXPECT_EQ(uint64_t{set[0].row.fileSize}, contents.size());
}
