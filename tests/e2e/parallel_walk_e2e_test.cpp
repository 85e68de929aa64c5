// The walk with its listings made ahead on several threads: the same log
// lines, in the same order, and the same catalog rows as on one thread,
// over a tree that asks for every path of the listing and of the unchanged
// test (names that sort apart from their directories' rows, keys shared by
// long paths, large directories, more directories than the listings held).
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/set/extra_table.h"
#include "recordstore/cmydb.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

void WriteFileIn(const std::string& path, const std::string& contents) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFile(path, contents);
}

// The paths the set's extra table records gone, in its order.
std::vector<std::string> DeletedPaths(const std::string& backup) {
    std::vector<std::string> paths;
    CMyDB extra;
    if (!extra.OpenDB((backup + "/Daily_extra.kdb").c_str(), DB_MODE_SHARED | DB_MODE_READ)) return paths;
    for (bool more = extra.GetFirst(0); more; more = extra.GetNext(0)) {
        ExtraEntry entry;
        std::string error;
        EXPECT_TRUE(ReadExtraEntry(extra, entry, error)) << error;
        if (entry.kind == ExtraKind::Deletion) paths.push_back(entry.file);
    }
    return paths;
}

}  // namespace

TEST_F(BackupJobTest, ListingsMadeAheadGiveTheLogAndRowsOfOneThread) {
    // Case pairs, and a directory whose rows sort after a sibling's name.
    for (const char* name : {"/A.txt", "/a.txt", "/a b.txt", "/a/x.txt", "/a-b/y.txt", "/a/B/z.txt"})
        WriteFileIn(source + name, name);
    for (int i = 0; i < 150; ++i) WriteFileIn(source + "/big/f" + std::to_string(i), std::to_string(i));
    for (int d = 0; d < 60; ++d) {
        const std::string directory = source + "/many/d" + std::to_string(d);
        WriteFileIn(directory + "/f0", "zero");
        WriteFileIn(directory + "/f1", "one");
        WriteFileIn(directory + "/sub/f2", "two");
    }
    // Paths past the key's 128 characters share their keys.
    std::string deep = source;
    for (int level = 0; level < 5; ++level) deep += "/level" + std::to_string(level) + std::string(30, 'x');
    for (const char* name : {"/one", "/two", "/Two"}) WriteFileIn(deep + name, name);
    symlink("a.txt", (source + "/link").c_str());
    symlink("nowhere", (source + "/dangling").c_str());
    mkfifo((source + "/fifo").c_str(), 0644);
    WriteFileIn(source + "/unlistable/inner", "u");
    WriteFileIn(source + "/unsearchable/inner", "s");
    chmod((source + "/unlistable").c_str(), 0);
    chmod((source + "/unsearchable").c_str(), 0644);
    chmod(home.path().c_str(), 0777);
    chmod(source.c_str(), 0777);

    const int threadCounts[] = {1, 3};
    std::map<int, std::vector<JobRun>> runs;
    std::map<int, std::vector<CatalogEntry>> rows;
    const auto runWith = [&](int threads) {
        const std::string kept = backup + ".threads" + std::to_string(threads);
        if (FileExists(kept)) std::filesystem::rename(kept, backup);
        else MakeDirectories(backup);
        chmod(backup.c_str(), 0777);
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=" + std::to_string(threads) + "\n");
        chmod((home / "keldra.ini").c_str(), 0644);
        runs[threads].push_back(Run({"-J", "1"}, 65534));
        rows[threads] = RowsWithoutRunTimes(AllRows());
        std::filesystem::rename(backup, kept);
    };
    std::filesystem::remove_all(backup);
    for (int threads : threadCounts) runWith(threads);
    // A changed size, a changed time, a new file and a removed one.
    WriteFileIn(source + "/big/f10", "changed");
    SetModifyTime(source + "/a.txt", 1000000000);
    WriteFileIn(source + "/many/d5/new", "new");
    std::remove((source + "/many/d7/f1").c_str());
    for (int threads : threadCounts) runWith(threads);
    chmod((source + "/unlistable").c_str(), 0755);
    chmod((source + "/unsearchable").c_str(), 0755);

    const JobRun& first = runs[1][0];
    if (first.exitCode == 126 || first.exitCode == 127)
        GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    for (const JobRun& run : runs[1]) {
        ASSERT_EQ(run.exitCode, 3) << run.Text();
        EXPECT_TRUE(run.Has("Cannot list " + Stored(source + "/unlistable") + " (13, Permission denied)"))
            << run.Text();
        EXPECT_TRUE(run.Has("Problem reading file information: " + Stored(source + "/unsearchable/inner") +
                            " (13, Permission denied)"))
            << run.Text();
    }
    EXPECT_TRUE(runs[1][1].HasPrefix("3 Files, ")) << runs[1][1].Text();
    for (size_t i = 0; i < runs[1].size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[3].at(i).exitCode, runs[1][i].exitCode);
        EXPECT_EQ(runs[3][i].messages, runs[1][i].messages);
    }
    EXPECT_TRUE(SameRows(rows[3], rows[1])) << "the catalog rows differ";
    // 341 files and links, a FIFO and 131 directories, then the three new
    // versions and the rows of the three directories whose times changed
    // with them.
    EXPECT_EQ(rows[1].size(), 342u + 131u + 3u + 3u);
}

// The listing threads test their entries against the catalog as the run
// opened it: runs that change nothing, store a file early, record paths
// gone, store paths back as they were, or a changed mode or extended
// attribute, give the log, rows and deletions of one thread.
TEST_F(BackupJobTest, TheListingThreadsUnchangedTestsGiveTheRunsOfOneThread) {
    for (int d = 0; d < 40; ++d)
        for (const char* name : {"/f0", "/f1", "/sub/f2"})
            WriteFileIn(source + "/d" + std::to_string(d) + name, name);
    for (const char* name : {"/moved/gone.txt", "/mode.txt", "/attribute.txt", "/kept.txt"})
        WriteFileIn(source + "/z/late" + name, name);
    for (const char* name : {"/old.txt", "/old/inner.txt"}) WriteFileIn(source + "/d3" + name, name);
    const std::string late = source + "/z/late";
    // A directory moved away and back keeps its files' status-change times:
    // only the deletions recorded tell that they must be stored again.
    TempDir away;
    const auto move = [](const std::string& from, const std::string& to) { std::filesystem::rename(from, to); };
    // Directories keep their times, so that only what is below them changes.
    const auto keepTimes = [&] {
        for (const std::string& directory : {source + "/d3", late}) SetModifyTime(directory, 1600000000);
    };
    keepTimes();

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* files;  // the run's "N Files" line
        size_t deletions;   // recorded in the set by then
    };
    const std::vector<Step> steps = {
        {"first backup", [] {}, "126 Files", 0},
        {"nothing changed", [] {}, "0 Files", 0},
        // An early directory's paths were recorded gone by the run before:
        // the runs after it record them again only when they come back.
        {"early paths gone", [&] { std::filesystem::remove_all(source + "/d3/old"); std::remove((source + "/d3/old.txt").c_str()); }, "0 Files", 3},
        {"nothing changed again", [] {}, "0 Files", 3},
        // A file stored early: the tests of the listings after it still hold.
        {"an early file changed, a late directory gone", [&] {
             WriteFileIn(source + "/d0/f0", "changed");
             move(late + "/moved", away.path() + "/moved");
         }, "1 Files", 5},
        {"the late directory back as it was", [&] { move(away.path() + "/moved", late + "/moved"); }, "1 Files", 5},
        {"a mode and an attribute", [&] {
             chmod((late + "/mode.txt").c_str(), 0600);
             setxattr((late + "/attribute.txt").c_str(), "user.note", "x", 1, 0);
         }, "2 Files", 5},
    };
    std::map<int, std::vector<CatalogEntry>> rows;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        keepTimes();
        std::map<int, JobRun> runs;
        for (int threads : {1, 3}) {
            const std::string kept = backup + ".threads" + std::to_string(threads);
            std::filesystem::remove_all(backup);
            if (FileExists(kept)) std::filesystem::rename(kept, backup);
            else MakeDirectories(backup);
            WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=" + std::to_string(threads) + "\n");
            runs[threads] = Run();
            rows[threads] = RowsWithoutRunTimes(AllRows());
            EXPECT_EQ(DeletedPaths(backup).size(), step.deletions) << threads << " threads";
            std::filesystem::rename(backup, kept);
        }
        ASSERT_EQ(runs[3].exitCode, 0) << runs[3].Text();
        EXPECT_TRUE(runs[3].HasPrefix(std::string(step.files) + ", ")) << runs[3].Text();
        EXPECT_EQ(runs[3].messages, runs[1].messages);
        EXPECT_TRUE(SameRows(rows[3], rows[1])) << "the catalog rows differ";
    }
}

// A directory large enough that its listing's test is made in pieces on
// several threads: changes and paths gone at the ends of the pieces, and at
// directories whose rows sort after a sibling's name, are all found.
TEST_F(BackupJobTest, ALargeDirectorysTestInPiecesFindsEveryChangeAndPathGone) {
    const std::string big = source + "/big";
    MakeDirectories(big);
    char name[16];
    for (int i = 0; i < 8200; ++i) {
        std::snprintf(name, sizeof name, "/f%04d", i);
        WriteFile(big + name, "");
    }
    // Where the pieces start: a directory, with a file whose row sorts
    // between the directory's and those below it.
    for (const char* at : {"/f2050", "/f4100", "/f6150"}) {
        std::remove((big + at).c_str());
        WriteFileIn(big + at + "/in", "in");
        WriteFile(big + at + ".txt", "txt");
    }
    const auto keepTime = [&] { SetModifyTime(big, 1600000000); };
    keepTime();
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* files;
        size_t deletions;
    };
    const std::vector<Step> steps = {
        {"first backup", [] {}, "8203 Files", 0},
        {"nothing changed", [] {}, "0 Files", 0},
        {"changed at the ends of the pieces", [&] {
             for (const char* at : {"/f0000", "/f2049", "/f2050.txt", "/f2050/in", "/f4099", "/f6151", "/f8199"})
                 WriteFile(big + at, "changed");
         }, "7 Files", 0},
        {"gone at the ends of the pieces", [&] {
             for (const char* at : {"/f2049", "/f4100.txt", "/f6149", "/f8199"}) std::remove((big + at).c_str());
         }, "0 Files", 4},
        {"a directory where a piece starts gone", [&] { std::filesystem::remove_all(big + "/f6150"); }, "0 Files", 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        keepTime();
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=4\n");
        const JobRun run = Run();
        ASSERT_EQ(run.exitCode, 0) << run.Text();
        EXPECT_TRUE(run.HasPrefix(std::string(step.files) + ", ")) << run.Text();
        EXPECT_EQ(DeletedPaths(backup).size(), step.deletions);
    }
}
