// A job's sets with the span of their backups, and which one holds the
// files as of a moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/set/kept_set_list.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/test_support.h"

using namespace restore_testing;
using testing_support::MakeDirectories;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A set of job "Daily" in `directory` whose runs stored at `dates` (local).
void MakeSet(const std::string& directory, const std::vector<platform::FileTime>& dates) {
    MakeDirectories(directory);
    BackupSetWriter writer(directory);
    for (size_t i = 0; i < dates.size(); ++i)
        writer.Add({"C:\\data\\f" + std::to_string(i), "x", 0, 0, true, 1, 0x20, {}, dates[i]});
    writer.Close();
}

class KeptSetListTest : public ::testing::Test {
protected:
    // Three fulls a week apart, each with an incremental two days later.
    KeptSetListTest() {
        MakeSet(dir.path(), {March(15, 10), March(17, 10)});
        MakeSet(dir / "backup", {March(8, 10), March(10, 10)});
        MakeSet(dir / "backup.20260310-100000", {March(1, 10), March(3, 10)});
    }
    TempDir dir;
};

TEST_F(KeptSetListTest, ListsTheCurrentSetThenTheKeptOnesNewestFirstWithTheirSpans) {
    MakeSet(dir / "backup.20260201-100000", {March(1, 0) - 28 * kDay});
    // Neither another job's set nor a directory of another name is listed,
    // nor a copy whose catalog a stopped move took away.
    MakeDirectories(dir / "backup.old");
    WriteFile(dir / "backup.old/Daily_catalog.kdb", "not listed");
    MakeDirectories(dir / "backup.20260101-100000");
    WriteFile(dir / "backup.20260101-100000/Daily_files1.kdb", "no catalog");
    WriteFile(dir / "backup/Daily2_catalog.kdb", "another job");
    const std::vector<JobSet> sets = JobSetsOf(dir.path(), "Daily");
    ASSERT_EQ(sets.size(), 4u);
    const std::vector<std::string> catalogs = {dir / "Daily_catalog.kdb", dir / "backup/Daily_catalog.kdb",
                                               dir / "backup.20260310-100000/Daily_catalog.kdb",
                                               dir / "backup.20260201-100000/Daily_catalog.kdb"};
    const std::vector<std::pair<platform::FileTime, platform::FileTime>> spans = {
        {March(15, 10), March(17, 10)},
        {March(8, 10), March(10, 10)},
        {March(1, 10), March(3, 10)},
        {March(1) - 28 * kDay, March(1) - 28 * kDay}};
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sets[i].catalogPath, catalogs[i]);
        EXPECT_EQ(sets[i].current, i == 0);
        EXPECT_TRUE(sets[i].readable);
        EXPECT_EQ(sets[i].span.firstStored, spans[i].first);
        EXPECT_EQ(sets[i].span.lastStored, spans[i].second);
    }
    EXPECT_EQ(sets[0].span.rows, 2);
}

TEST_F(KeptSetListTest, AnUnreadableCatalogIsListedAndNeverChosen) {
    WriteFile(dir / "backup/Daily_catalog.kdb", "no table");
    const std::vector<JobSet> sets = JobSetsOf(dir.path(), "Daily");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_FALSE(sets[1].readable);
    EXPECT_EQ(SetIndexAsOf(sets, March(9)), 2) << "the set before it";
}

// A catalog damaged past its first rows reads as unreadable, never as a
// set that covers less.
TEST_F(KeptSetListTest, ADamagedCatalogIsUnreadableNotShorter) {
    std::vector<platform::FileTime> dates(3000, March(8, 10));
    MakeSet(dir / "backup", dates);
    const std::string catalog = dir / "backup/Daily_catalog.kdb";
    std::string bytes = testing_support::ReadFile(catalog);
    const size_t from = bytes.size() / 2;
    testing_support::Patch(catalog, static_cast<long>(from), std::string(bytes.size() - from, '\0'));
    const std::vector<JobSet> sets = JobSetsOf(dir.path(), "Daily");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_FALSE(sets[1].readable) << sets[1].span.rows << " rows read";
}

TEST_F(KeptSetListTest, AMomentIsInTheNewestSetWhoseFirstBackupPrecedesIt) {
    const std::vector<JobSet> sets = JobSetsOf(dir.path(), "Daily");
    const struct {
        platform::FileTime moment;
        int set;
    } cases[] = {
        {March(20), 0},                  // after the last run
        {March(15, 10), 0},              // the current set's first run
        {March(15, 9, 59, 59), 1},       // just before it: as the kept set ended
        {March(12), 1},                  // between two sets
        {March(8, 10), 1},
        {March(5), 2},
        {March(1), 2},                   // before every set: the oldest
        {March(15, 10) - 5000000, 0},    // within the first run's second
    };
    for (const auto& c : cases) EXPECT_EQ(SetIndexAsOf(sets, c.moment), c.set) << c.moment;
    EXPECT_EQ(SetIndexAsOf({}, March(1)), -1);
}

TEST(KeptSetOwner, ACatalogBelongsToTheJobDirectoryAboveItsKeptDirectory) {
    TempDir dir;
    MakeDirectories(dir / "bk/backup");
    MakeDirectories(dir / "own/backup");
    WriteFile(dir / "bk/Daily_catalog.kdb", "");
    const struct {
        std::string catalog;
        bool ok;
        std::string directory, job;
    } cases[] = {
        {dir / "bk/Daily_catalog.kdb", true, dir / "bk", "Daily"},
        {dir / "bk/backup/Daily_catalog.kdb", true, dir / "bk", "Daily"},
        {dir / "bk/backup.20260301-100000-002/Daily_catalog.kdb", true, dir / "bk", "Daily"},
        // A job's own directory named "backup": nothing of the job above it.
        {dir / "own/backup/Daily_catalog.kdb", true, dir / "own/backup", "Daily"},
        {dir / "bk/backup/Other_catalog.kdb", true, dir / "bk/backup", "Other"},
        {dir / "bk/Daily_files1.kdb", false, "", ""},
        {dir / "bk/_catalog.kdb", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string directory, job;
        EXPECT_EQ(JobOfCatalog(c.catalog, directory, job), c.ok) << c.catalog;
        if (!c.ok) continue;
        EXPECT_EQ(directory, c.directory) << c.catalog;
        EXPECT_EQ(job, c.job) << c.catalog;
    }
}

TEST(KeptSetNames, DatedNamesSortByAge) {
    for (const char* name : {"backup.20260301-100000", "backup.20260301-100000-002"})
        EXPECT_TRUE(IsKeptSetDirectoryName(name)) << name;
    for (const char* name : {"backup", "backup.old", "backup.20260301-10000", "backup.20260301-100000-",
                             "backup.20260301_100000", "Backup.20260301-100000"})
        EXPECT_FALSE(IsKeptSetDirectoryName(name)) << name;
}

}  // namespace
