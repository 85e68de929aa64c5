// The walk with its listings made ahead on several threads: the same log
// lines, in the same order, and the same catalog rows as on one thread,
// over a tree that asks for every path of the listing and of the unchanged
// test (names that sort apart from their directories' rows, keys shared by
// long paths, large directories, more directories than the listings held).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

void WriteFileIn(const std::string& path, const std::string& contents) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFile(path, contents);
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
