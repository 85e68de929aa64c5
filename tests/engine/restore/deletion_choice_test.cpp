// The as-of rule with deletions, on sets written with chosen times: a path
// recorded gone after the version chosen for a moment, and not after that
// moment, did not exist then.
#include <gtest/gtest.h>

#include <limits>

#include "engine/restore/version_choice.h"
#include "engine/set/catalog_reader.h"
#include "engine/set/deletion_entries.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/test_support.h"

using namespace restore_testing;

namespace {

// The (file, contents) of the versions chosen from the whole set as of `cutOff`.
std::vector<std::string> ChosenAsOf(const std::string& catalogPath, uint64_t cutOff) {
    CatalogReader catalog;
    EXPECT_TRUE(catalog.Open(catalogPath)) << catalog.Error();
    DeletionReader deletions;
    EXPECT_TRUE(deletions.Open(catalogPath)) << deletions.Error();
    std::vector<std::string> chosen;
    VersionChooser chooser("C:\\", cutOff, catalog.KeyLength(), [&](const CatalogRecord& row) {
        chosen.push_back(row.file + "@" + std::to_string(row.fileSize));
    });
    chooser.SetDeletions(&deletions);
    CatalogRecord row;
    for (bool more = catalog.Seek("C:\\", row); more; more = catalog.Next(row)) chooser.Offer(row);
    chooser.Finish();
    EXPECT_FALSE(deletions.Failed()) << deletions.Error();
    return chosen;
}

}  // namespace

// A file stored on the 2nd, found gone on the 5th, made again on the 8th
// (stored on the 9th) and changed on the 12th; a directory and its file
// removed on the 6th; another file gone only since the 15th; a name that
// differs in case only is another file and stays.
TEST(DeletionChoice, APathDeletedBeforeTheCutOffAndAfterItsVersionIsLeftOut) {
    testing_support::TempDir directory;
    BackupSetWriter set(directory.path());
    const auto add = [&](const std::string& file, size_t size, int modifyDay, int backupDay) {
        set.Add({.file = file, .contents = std::string(size, 'x'), .modifyDate = March(modifyDay),
                 .backupDate = March(backupDay)});
    };
    add("C:\\D\\A.TXT", 1, 1, 2);
    add("C:\\D\\a.txt", 9, 1, 2);
    add("C:\\D\\A.TXT", 2, 8, 9);
    add("C:\\D\\A.TXT", 3, 12, 12);
    add("C:\\D\\B.TXT", 4, 1, 2);
    add("C:\\D\\SUB\\C.TXT", 5, 1, 2);
    set.AddDeletion("C:\\D\\A.TXT", March(5));
    set.AddDeletion("C:\\D\\B.TXT", March(15));
    set.AddDeletion("C:\\D\\SUB", March(6));
    set.AddDeletion("C:\\D\\SUB\\C.TXT", March(6));
    set.Close();

    const struct {
        int cutOffDay;
        std::vector<std::string> chosen;
    } cases[] = {
        {3, {"C:\\D\\A.TXT@1", "C:\\D\\a.txt@9", "C:\\D\\B.TXT@4", "C:\\D\\SUB\\C.TXT@5"}},
        {5, {"C:\\D\\a.txt@9", "C:\\D\\B.TXT@4", "C:\\D\\SUB\\C.TXT@5"}},
        {7, {"C:\\D\\a.txt@9", "C:\\D\\B.TXT@4"}},
        {8, {"C:\\D\\A.TXT@2", "C:\\D\\a.txt@9", "C:\\D\\B.TXT@4"}},
        {13, {"C:\\D\\A.TXT@3", "C:\\D\\a.txt@9", "C:\\D\\B.TXT@4"}},
        {20, {"C:\\D\\A.TXT@3", "C:\\D\\a.txt@9"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChosenAsOf(set.CatalogPath(), March(c.cutOffDay)), c.chosen) << "as of day " << c.cutOffDay;
}

// The lookup steps forward through the table's key order, searches again
// for a path behind it, and finds each path's own entries among others of
// the same key.
TEST(DeletionChoice, TheLookupFindsEveryPathsDeletionsInAnyOrderOfAsking) {
    testing_support::TempDir directory;
    BackupSetWriter set(directory.path());
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back("C:\\F\\N" + std::to_string(1000 + i));
    for (size_t i = 0; i < files.size(); i += 3) set.AddDeletion(files[i], March(2) + i);
    set.AddDeletion("C:\\F\\n1000", March(3));
    set.AddDeletion(files[0], March(4));
    set.Close();
    DeletionReader reader;
    ASSERT_TRUE(reader.Open(set.CatalogPath()));
    for (const bool backwards : {false, true}) {
        for (size_t n = 0; n < files.size(); ++n) {
            const size_t i = backwards ? files.size() - 1 - n : n;
            const std::vector<Deletion> found = reader.Find(files[i]);
            const size_t expected = i == 0 ? 2 : i % 3 == 0 ? 1 : 0;
            ASSERT_EQ(found.size(), expected) << files[i];
            if (expected > 0) {
                EXPECT_EQ(found[0].stamp, March(2) + i);
            }
        }
        EXPECT_EQ(reader.Find("C:\\F\\n1000").size(), 1u);
    }
    EXPECT_FALSE(reader.Failed());
}

// Without an extra table nothing is deleted, as sets of earlier versions read.
TEST(DeletionChoice, ASetWithoutAnExtraTableReadsAsBefore) {
    testing_support::TempDir directory;
    BackupSetWriter set(directory.path());
    set.Add({.file = "C:\\D\\A.TXT", .contents = "a"});
    set.Close();
    EXPECT_EQ(ChosenAsOf(set.CatalogPath(), std::numeric_limits<uint64_t>::max()),
              std::vector<std::string>{"C:\\D\\A.TXT@1"});
}
