// What a restore says before it starts, "skip files that are newer on disk",
// and one pinned version of a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/restore/restore_run.h"
#include "tests/config/settings_test_support.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/test_support.h"

using namespace restore_testing;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class RestorePreviewTest : public ::testing::Test {
protected:
    RestorePreviewTest() {
        // A directory's row, marked by attribute 0x10. The counts in the tests below leave it out:
        // they speak of three files.
        set.Add({.file = "C:\\D", .contents = "", .modifyDate = March(1), .attributes = 0x10});
        set.Add({.file = "C:\\D\\OLD.TXT", .contents = "old", .modifyDate = March(1)});
        set.Add({.file = "C:\\D\\NEW.TXT", .contents = "new!", .modifyDate = March(1)});
        set.Add({.file = "C:\\D\\NEW.TXT", .contents = "newer", .modifyDate = March(3), .backupDate = March(21)});
        set.Add({.file = "C:\\D\\FREE.TXT", .contents = "free", .modifyDate = March(1)});
        // The set must be complete on disk before `run` is pointed at its catalog below.
        set.Close();
        std::filesystem::create_directories(target / "D");
        WriteFile(target / "D/OLD.TXT", "on disk, older");
        WriteFile(target / "D/NEW.TXT", "on disk, newer");
        // Written long before its stored version.
        std::filesystem::last_write_time(target / "D/OLD.TXT", std::filesystem::file_time_type::clock::now() -
                                                                   std::chrono::hours(24 * 365 * 20));
        run.SetLogFunction(config_testing::CaptureLog);
        run.SetCatalogPath(set.CatalogPath());
        run.RestoreSelections().Add("C:\\D\\");
    }

    // Members are built in this order and destroyed in reverse, and later ones use earlier ones:
    // `set` writes into the directory `sets` made, and `run` is given `settings`. Keep the order
    // when adding to them.
    config_testing::ProgramHome home;
    SettingsFile settings;
    TempDir sets, target;
    BackupSetWriter set{sets.path()};
    RestoreRun run{settings};
};

}  // namespace

TEST_F(RestorePreviewTest, CountsFilesBytesAndTheTargetsThatAreThereOrNewer) {
    run.SetRestoreParameters(false, true, target.path(), MarchTime(31));
    RestorePreview preview;
    ASSERT_TRUE(run.Preview(preview));
    EXPECT_EQ(preview.files, 3);
    // OLD.TXT with 3 bytes, the later version of NEW.TXT with 5 and FREE.TXT with 4. The cut-off
    // on the 31st is after both versions of NEW.TXT, so only the later one counts.
    EXPECT_EQ(preview.bytes, 3u + 5u + 4u);
    EXPECT_EQ(preview.existing, 2);
    EXPECT_EQ(preview.newerOnDisk, 1) << "NEW.TXT was written now, after its stored version";
    EXPECT_FALSE(std::filesystem::exists(target / "D/FREE.TXT")) << "a preview writes nothing";

    // Set after the preview, so `newerOnDisk` above was counted without it. Now NEW.TXT counts as
    // skipped and keeps its contents, while OLD.TXT, dated twenty years back, is replaced.
    run.SetSkipNewerOnDisk(true);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.LastRestoreCounts().restored, 2);
    EXPECT_EQ(run.LastRestoreCounts().skipped, 1);
    EXPECT_EQ(ReadFile(target / "D/NEW.TXT"), "on disk, newer");
    EXPECT_EQ(ReadFile(target / "D/OLD.TXT"), "old");
    EXPECT_EQ(ReadFile(target / "D/FREE.TXT"), "free");
}

TEST_F(RestorePreviewTest, APinnedVersionIsRestoredWhateverTheCutOff) {
    // Takes away the files the fixture put on disk, so what is read at the end can only come from
    // the restore.
    std::filesystem::remove_all(target / "D");
    run.RestoreSelections().Clear();
    run.RestoreSelections().Add("C:\\D\\NEW.TXT");
    run.SetRestoreParameters(false, false, target.path(), MarchTime(31));
    // The cut-off alone would choose "newer", backed up on the 21st. The pin names the earlier
    // backup, so "new!" must come back.
    run.SetPinnedVersion(March(20));
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(ReadFile(target / "D/NEW.TXT"), "new!");
}

TEST_F(RestorePreviewTest, APinnedPathLongerThanTheKeyIsFoundAmongTheKeysOtherPaths) {
    // The key holds the first 128 characters: both files have one key, and
    // the row of the other one, stored first, comes first.
    const std::string directory = "C:\\" + std::string(140, 'd');
    TempDir longSets;
    BackupSetWriter longSet{longSets.path()};
    // Both paths are 145 characters long and differ only in the last one, well past the part the
    // key holds. Finding the right row therefore takes a comparison of the whole path.
    longSet.Add({.file = directory + "\\A", .contents = "a", .modifyDate = March(1)});
    longSet.Add({.file = directory + "\\B", .contents = "b", .modifyDate = March(1), .backupDate = March(22)});
    longSet.Close();
    run.SetCatalogPath(longSet.CatalogPath());
    run.RestoreSelections().Clear();
    run.RestoreSelections().Add(directory + "\\B");
    run.SetRestoreParameters(false, false, target.path(), MarchTime(31));
    run.SetPinnedVersion(March(22));
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(ReadFile(target / (std::string(140, 'd') + "/B")), "b");
    // Just B is restored: sharing a key with it does not bring A along.
    EXPECT_EQ(run.LastRestoreCounts().restored, 1);
}
