// The backup set of the real binary: file names, rotation, blob files, the
// identity of stored paths and the lock between two runs of one job.
#include <cstring>
#include <filesystem>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/set/backup_set_check.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
#include "recordstore/cmydb.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

const char* const kEveryDayWithRotation =
    "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=1\n";

void MakeSparseFile(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

}  // namespace

TEST_F(BackupJobTest, AFullRunWithRotationMovesOnlyThisJobsSet) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kEveryDayWithRotation);
    ASSERT_EQ(Run().exitCode, 0);
    ASSERT_TRUE(FileExists(backup + "/backup")) << "the first rotation made the directory";
    // An older copy of this set, and the sets of a job named Daily2.
    WriteFile(backup + "/backup/Daily_files7.kdb", "old");
    WriteFile(backup + "/backup/Daily2_catalog.kdb", "other job's copy");
    WriteFile(backup + "/Daily2_catalog.kdb", "other job");
    WriteFile(backup + "/Daily2_files1.kdb", "other job");
    WriteFile(backup + "/Daily_files1.kdb.old", "not a set file");
    const std::string firstCatalog = ReadFile(CatalogPath());

    const JobRun second = Run();
    EXPECT_TRUE(second.Has("RecId: 0, BlobTableId: 1")) << "a new set\n" << second.Text();
    EXPECT_EQ(ReadFile(backup + "/backup/Daily_catalog.kdb"), firstCatalog);
    EXPECT_TRUE(FileExists(backup + "/backup/Daily_files1.kdb"));
    EXPECT_FALSE(FileExists(backup + "/backup/Daily_files7.kdb"));
    EXPECT_EQ(ReadFile(backup + "/backup/Daily2_catalog.kdb"), "other job's copy");
    EXPECT_EQ(ReadFile(backup + "/Daily2_catalog.kdb"), "other job");
    EXPECT_EQ(ReadFile(backup + "/Daily2_files1.kdb"), "other job");
    EXPECT_TRUE(FileExists(backup + "/Daily_files1.kdb.old"));
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].row.recId, 1);
    ExpectNewVersionsMatchFiles(ReadBackupSet(backup + "/backup/Daily_catalog.kdb"), 0);
}

// A rotation stopped after it moved the catalog (the blob files still
// beside the new set's place) is finished by the next run, a full or an
// incremental one, before a new catalog takes the name. A copy that has
// files of the names left behind is another set: nothing moves over it.
TEST_F(BackupJobTest, ARotationStoppedAfterTheCatalogMovedIsFinished) {
    struct Case {
        const char* what;
        const char* schedule;
        bool copyHasTheBlobFile;
    };
    const Case cases[] = {
        {"finished by an incremental run", kEveryDayNoRotation, false},
        {"finished by a full run", kEveryDayWithRotation, false},
        {"a copy of its own", kEveryDayNoRotation, true},
    };
    WriteFile(source + "/a", "a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(backup);
        MakeDirectories(backup + "/backup");
        WriteSettings({SelectionOf(source)});
        ASSERT_EQ(Run().exitCode, 0);
        const std::vector<StoredVersion> first = Set();
        std::filesystem::rename(CatalogPath(), backup + "/backup/Daily_catalog.kdb");
        if (c.copyHasTheBlobFile) WriteFile(backup + "/backup/Daily_files1.kdb", "the copy's own");
        WriteSettings({SelectionOf(source)}, c.schedule);
        const JobRun next = Run();
        EXPECT_EQ(next.exitCode, 0) << next.Text();
        if (c.copyHasTheBlobFile) {
            EXPECT_EQ(ReadFile(backup + "/backup/Daily_files1.kdb"), "the copy's own");
            continue;
        }
        EXPECT_TRUE(next.HasPrefix("Finishing the move of the last set to ")) << next.Text();
        const std::vector<StoredVersion> copy = WithoutDirectories(ReadBackupSet(backup + "/backup/Daily_catalog.kdb"));
        ASSERT_EQ(copy.size(), first.size());
        EXPECT_EQ(copy[0].contents, "a");
        EXPECT_EQ(copy[0].problem, "");
        ASSERT_EQ(Set().size(), 1u) << "the new set stores the file again";
        EXPECT_EQ(Set()[0].contents, "a");
    }
}

// The scan of an existing catalog gives the largest record id, the largest
// blob-file number, and the blob totals of that number's rows only, in
// whatever order the key delivers them.
TEST_F(BackupJobTest, AnExistingCatalogGivesTheNextRecordIdAndTheCurrentBlobFile) {
    {
        CMyDB catalog;
        ASSERT_TRUE(DefineCatalogSchema(catalog));
        ASSERT_TRUE(catalog.CreateDB(CatalogPath().c_str(), nullptr));
        const struct {
            const char* file;
            int recId, blobNumber;
            uint64_t size;
        } rows[] = {{"C:\\A", 5, 2, 10}, {"C:\\B", 9, 1, 999999000}, {"C:\\C", 7, 1, 999999000}};
        for (const auto& r : rows) {
            CatalogEntry row{};
            std::strcpy(row.file, r.file);
            row.recId = r.recId;
            row.blobNumber = r.blobNumber;
            row.fileSize = row.compressedSize = r.size;
            ASSERT_TRUE(catalog.Insert(&row, sizeof row)) << catalog.GetErrMsg();
        }
    }
    // The blob files the rows name (their rows do not matter here).
    for (const char* name : {"/Daily_files1.kdb", "/Daily_files2.kdb"}) {
        CMyDB blobs;
        ASSERT_TRUE(DefineBlobSchema(blobs));
        ASSERT_TRUE(blobs.CreateDB((backup + name).c_str(), nullptr));
    }
    WriteFile(source + "/new", std::string(100, 'n'));
    WriteSettings({SelectionOf(source)});
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("RecId: 9, BlobTableId: 2")) << run.Text();
    EXPECT_TRUE(run.Has("TotalSize: 1999998010, TotalCompressed: 1999998010")) << run.Text();
    const std::vector<StoredVersion> stored = VersionsOf(Set(), Stored(source + "/new"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].row.recId, 10);
    EXPECT_EQ(stored[0].row.blobNumber, 2) << "blob file 2 holds 10 bytes, not 2 GB";
}

// Sources run in order: a small file, then one that would push blob file 1
// past its limit, then one that still fits beside it in blob file 2.
TEST_F(BackupJobTest, ANewBlobFileStartsBeforeAFileThatWouldPassTheLimit) {
    for (const char* part : {"/one", "/two", "/three"}) MakeDirectories(source + part);
    WriteFile(source + "/one/small", "small");
    MakeSparseFile(source + "/two/big", 1000000001);
    WriteFile(source + "/three/after", "after");
    WriteSettings({SelectionOf(source + "/one"), SelectionOf(source + "/two"),
                   SelectionOf(source + "/three")});
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 3u) << run.Text();
    EXPECT_EQ(VersionsOf(set, Stored(source + "/one/small"))[0].row.blobNumber, 1);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/two/big"))[0].row.blobNumber, 2);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/three/after"))[0].row.blobNumber, 2);
    EXPECT_TRUE(FileExists(backup + "/Daily_files2.kdb"));
    const StoredVersion big = VersionsOf(set, Stored(source + "/two/big"))[0];
    ExpectNewVersionsMatchFiles(set, 0);

    const JobRun again = Run();
    EXPECT_TRUE(again.Has("RecId: 3, BlobTableId: 2")) << again.Text();
}

// The run stops at a blob file it cannot open: nothing after it is stored,
// and no catalog row points into the missing file.
TEST_F(BackupJobTest, ABlobFileThatCannotBeOpenedStopsTheRun) {
    for (const char* part : {"/one", "/two", "/three"}) MakeDirectories(source + part);
    WriteFile(source + "/one/small", "small");
    MakeSparseFile(source + "/two/big", 1000000001);
    WriteFile(source + "/three/after", "after");
    MakeDirectories(backup + "/Daily_files2.kdb");
    WriteSettings({SelectionOf(source + "/one"), SelectionOf(source + "/two"),
                   SelectionOf(source + "/three")});
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.HasPrefix("Problem opening files file (" + backup + "/Daily_files2.kdb, "))
        << run.Text();
    EXPECT_TRUE(run.Has("Job 'Daily' stopped")) << run.Text();
    EXPECT_FALSE(run.Has("Backup: " + Stored(source + "/three"))) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].file, Stored(source + "/one/small"));
}

// No file is too large: a 3 GiB sparse file starts a new blob file by the
// usual rule and, its stored bytes being few, fits one row there.
TEST_F(BackupJobTest, AFileOverTheOldLimitIsStoredByItsRealStoredSize) {
    MakeSparseFile(source + "/huge.bin", 3LL << 30);
    WriteFile(source + "/small", "small");
    WriteSettings({SelectionOf(source)});
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<StoredVersion> huge = VersionsOf(Set(), Stored(source + "/huge.bin"));
    ASSERT_EQ(huge.size(), 1u) << run.Text();
    EXPECT_EQ(uint64_t{huge[0].row.fileSize}, 3ULL << 30);
    EXPECT_LT(uint64_t{huge[0].row.compressedSize}, 10000000u);
    EXPECT_EQ(huge[0].parts, 1);
    EXPECT_EQ(huge[0].contentsSize, 3ULL << 30);
    EXPECT_EQ(huge[0].problem, "");
}

// Stored paths are exact: names that differ in case are two files, a path
// past the catalog key's 128 characters is found again, and a path that does
// not fit a catalog row is stored under its marked form, never cut.
TEST_F(BackupJobTest, StoredPathsAreFoundByTheirWholeExactText) {
    WriteFile(source + "/notes.txt", "lower");
    WriteFile(source + "/NOTES.TXT", "upper");
    const std::string stem = Stored(source);
    std::string longDirectory = source;
    while (Stored(longDirectory).size() < 180) longDirectory += "/d123456789";
    MakeDirectories(longDirectory);
    WriteFile(longDirectory + "/long.txt", "long");
    WriteFile(longDirectory + "/LONG.TXT", "LONG");
    const std::string tooLongName(259 - Stored(longDirectory).size(), 'n');  // 260 in all
    WriteFile(longDirectory + "/" + tooLongName, "too long");
    WriteSettings({SelectionOf(source)});

    const JobRun first = Run();
    EXPECT_TRUE(first.HasPrefix("5 Files, ")) << first.Text();
    const JobRun second = Run();
    EXPECT_EQ(std::count(second.messages.begin(), second.messages.end(),
                         "0 Files, 0 bytes (native), 0 bytes (compressed)"),
              2)
        << second.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 5u);
    const auto marked = std::find_if(set.begin(), set.end(), [](const StoredVersion& version) {
        return version.file.find("\\~KX") != std::string::npos;
    });
    ASSERT_NE(marked, set.end());
    EXPECT_EQ(marked->contents, "too long");
    EXPECT_EQ(marked->extra.fullPath, (longDirectory + "/" + tooLongName).substr(1));
    EXPECT_EQ(VersionsOf(set, stem + "\\notes.txt")[0].contents, "lower");
    EXPECT_EQ(VersionsOf(set, stem + "\\NOTES.TXT")[0].contents, "upper");
    EXPECT_EQ(VersionsOf(set, Stored(longDirectory + "/LONG.TXT"))[0].contents, "LONG");
    ExpectNewVersionsMatchFiles(set, 0);
}

TEST_F(BackupJobTest, ASourceNamingAFileStoresJustThatFile) {
    WriteFile(source + "/a.txt", "a");
    WriteFile(source + "/b.txt", "b");
    WriteSettings({SelectionOf(source + "/a.txt")});
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("Backup: " + Stored(source + "/a.txt"))) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].file, Stored(source + "/a.txt"));
}

// An empty relative path walks the drive's root: "D:\" and below it paths
// with two backslashes after the drive.
TEST_F(BackupJobTest, AnEmptyRelativePathWalksTheDriveRoot) {
    WriteFile(source + "/BOOT.INI", "boot");
    WriteSettings({"2,"}, kEveryDayNoRotation, "[DriveLetters]\nD=" + source + "\n");
    std::string ini = ReadFile(home / "keldra.ini");
    ini.replace(ini.find("1=C:\n"), 5, "1=C:\n2=D:\n");
    WriteFile(home / "keldra.ini", ini);
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("Backup: D:\\")) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u) << run.Text();
    EXPECT_EQ(set[0].file, "D:\\\\BOOT.INI");
    EXPECT_EQ(set[0].contents, "boot");
}

TEST_F(BackupJobTest, ASecondRunOfTheSameJobEndsWithoutWriting) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});
    int error = 0;
    std::unique_ptr<platform::File> lock = platform::OpenFile(
        backup + "/Daily.lock", platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate,
        error);
    ASSERT_TRUE(lock && lock->TryLock(true));

    const JobRun blocked = Run();
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_TRUE(blocked.Has("Job 'Daily' is already running")) << blocked.Text();
    EXPECT_FALSE(blocked.HasPrefix("Job 'Daily' starting")) << blocked.Text();
    EXPECT_FALSE(FileExists(CatalogPath()));

    lock.reset();
    EXPECT_TRUE(Run().Has("Job 'Daily' finished"));
    EXPECT_EQ(Set().size(), 1u);
}

// A day that is no backup day touches nothing; Daily cycles say how long
// until their next day.
TEST_F(BackupJobTest, ADayWithoutBackupLeavesTheSetAlone) {
    WriteFile(source + "/a", "a");
    const platform::SystemTime now = platform::GetLocalTime();
    const platform::SystemTime anchor{2003, 1, 3, 1, 0, 0, 0, 0};
    const int days = DaysBetween(anchor, now);
    // Cycles of 31 and 29 days whose day is not today.
    const int full = days % 31 == 0 ? 30 : 31;
    const int incremental = days % 29 == 0 ? 28 : 29;
    WriteSettings({SelectionOf(source)},
                  "FullType=0\nFullDays=" + std::to_string(full) +
                      "\nIncrementalType=0\nIncrementalDays=" + std::to_string(incremental) +
                      "\nMakeBackupOfLastFull=1\n");
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.Has(std::to_string(full - days % full) + " days until next full backup"))
        << run.Text();
    EXPECT_TRUE(run.Has(std::to_string(incremental - days % incremental) +
                        " days until next incremental backup"))
        << run.Text();
    EXPECT_EQ(run.messages.back(), "Done");
    EXPECT_FALSE(FileExists(CatalogPath()));
    EXPECT_FALSE(FileExists(backup + "/backup"));
    EXPECT_FALSE(FileExists(backup + "/Daily.lock"));
}

namespace {

mode_t ModeOf(const std::string& native) {
    struct stat info {};
    return stat(native.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

// A set holds copies of private files: what Keldra creates for it is its
// owner's alone, and what exists keeps its mode, also in the copy of the last
// full.
TEST_F(BackupJobTest, ANewSetIsPrivateToItsOwnerAndExistingModesStay) {
    const mode_t oldMask = umask(022);
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kEveryDayWithRotation);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(ModeOf(backup + "/backup"), 0700u);
    for (const char* name : {"Daily_catalog.kdb", "Daily_files1.kdb", "Daily.lock"})
        EXPECT_EQ(ModeOf(backup + "/" + name), 0600u) << name;

    chmod(CatalogPath().c_str(), 0640);
    chmod((backup + "/backup").c_str(), 0750);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(ModeOf(backup + "/backup"), 0750u) << "never widened nor narrowed";
    EXPECT_EQ(ModeOf(backup + "/backup/Daily_catalog.kdb"), 0640u) << "the copy keeps its mode";
    EXPECT_EQ(ModeOf(CatalogPath()), 0600u);

    // A run stopped at a write leaves its journals, which are private too.
    WriteSettings({SelectionOf(source)});
    for (int i = 0; i < 50; ++i) WriteFile(source + "/f" + std::to_string(i), std::string(100, 'f'));
    runEnvironment["KELDRA_TEST_KILL_AT_WRITE"] = "10";
    Run();
    umask(oldMask);
    ASSERT_TRUE(FileExists(CatalogPath() + "-journal") || FileExists(backup + "/Daily_files1.kdb-journal"));
    for (const char* name : {"Daily_catalog.kdb-journal", "Daily_files1.kdb-journal"})
        if (FileExists(backup + "/" + name)) {
            EXPECT_EQ(ModeOf(backup + "/" + name), 0600u) << name;
        }
}

// With the per-row limit lowered by the test hook, a file's stored bytes
// continue across blob files in rows with its RecId: the catalog row names
// the first file and the sum of the parts, and the next file goes on in the
// last file of the chain, also in the next run.
TEST_F(BackupJobTest, StoredBytesPastTheRowLimitContinueInTheNextBlobFiles) {
    for (const char* part : {"/a", "/b", "/c"}) MakeDirectories(source + part);
    WriteFile(source + "/a/first", "first");
    std::mt19937 random(5);
    std::string noise(35000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(source + "/b/noise.zip", noise);
    WriteFile(source + "/c/after", "after");
    WriteSettings({SelectionOf(source + "/a"), SelectionOf(source + "/b"), SelectionOf(source + "/c")});
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "10000"}};
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 0);

    const std::vector<StoredVersion> set = Set();
    const std::vector<StoredVersion> chained = VersionsOf(set, Stored(source + "/b/noise.zip"));
    ASSERT_EQ(chained.size(), 1u) << run.Text();
    EXPECT_EQ(chained[0].row.blobNumber, 1);
    EXPECT_EQ(chained[0].parts, 4) << "35000 bytes and a few in rows of 10000";
    EXPECT_EQ(uint64_t{chained[0].row.fileSize}, noise.size());
    EXPECT_EQ(chained[0].contents, noise);
    for (int number = 2; number <= 4; ++number) {
        CMyDB blobs;
        ASSERT_TRUE(blobs.OpenDB((backup + "/Daily_files" + std::to_string(number) + ".kdb").c_str(),
                                 DB_MODE_SHARED | DB_MODE_READ));
        EXPECT_EQ(blobs.GetRecordNum(), number == 4 ? 2 : 1) << "blob file " << number;
        const int32_t recId = chained[0].row.recId;
        ASSERT_TRUE(blobs.GetEqual(0, &recId)) << number;
        EXPECT_EQ(blobs.GetChunkSize(1), number < 4 ? 10000 : static_cast<int>(uint64_t{chained[0].row.compressedSize}) - 30000);
    }
    EXPECT_EQ(VersionsOf(set, Stored(source + "/c/after"))[0].row.blobNumber, 4);
    ExpectNewVersionsMatchFiles(set, 0);
    EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "");

    const JobRun again = Run();
    EXPECT_TRUE(again.Has("RecId: 3, BlobTableId: 4")) << again.Text();
    EXPECT_TRUE(again.HasPrefix("0 Files, ")) << again.Text();

    // A lost continuation is found by the check.
    std::filesystem::rename(backup + "/Daily_files3.kdb", backup + "/elsewhere.kdb");
    const std::string problems = JoinedLines(CheckBackupSet(CatalogPath()));
    EXPECT_NE(problems.find("noise.zip (RecId " + std::to_string(chained[0].row.recId) +
                            "): CompressedSize " + std::to_string(chained[0].row.compressedSize) +
                            " but its rows hold 20000 bytes and the continuation in " + backup +
                            "/Daily_files3.kdb is missing"),
              std::string::npos)
        << problems;
}

// KeepFullSets: each full rotates; older copies go only after a full that
// finished, so a failed full costs none.
TEST_F(BackupJobTest, FullsKeepTheSetsTheJobAsksForAndAFailedFullRemovesNone) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kEveryDayWithRotation);
    ASSERT_TRUE(platform::WriteProfileString(home / "keldra.ini", "Job1", "KeepFullSets", "3"));
    const auto copies = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(backup))
            if (entry.is_directory() && FileExists(entry.path().string() + "/Daily_catalog.kdb")) ++count;
        return count;
    };
    for (int run = 0; run < 4; ++run) ASSERT_EQ(Run().exitCode, 0) << run;
    EXPECT_EQ(copies(), 2u) << "the current set and two copies";

    runEnvironment["KELDRA_TEST_ENOSPC_AT_WRITE"] = "3";
    const JobRun failed = Run();
    ASSERT_EQ(failed.exitCode, 1) << failed.Text();
    EXPECT_EQ(copies(), 3u) << "the failed full's rotation removed nothing";
    runEnvironment.clear();
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(copies(), 2u);
    EXPECT_EQ(Set().size(), 1u);
}
