/*
 * Checks how FillCatalogTree turns a catalog into a browsable tree, using sets from
 * BackupSetWriter and a MemoryTree whose Outline shows the result as text. A fill from kTreeRoot
 * with true as the last argument builds the directories, with placeholders where files are still
 * to come. A later fill with false adds the files of one directory, once its placeholder has been
 * deleted. Further tests cover browsing as of a moment, roots, links and what is reported for
 * unreadable or damaged catalogs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/backup_engine.h"
#include "engine/set/catalog_browsing.h"
#include "engine/set/memory_tree.h"
#include "tests/config/settings_test_support.h"
#include "tests/engine/set/backup_set_writer.h"

using config_testing::CapturedLog;
using config_testing::CaptureLog;
using restore_testing::BackupSetWriter;
using testing_support::TempDir;

namespace {

// A catalog holding one version of each path, in the order given.
std::string CatalogOf(const TempDir& dir, const std::vector<std::string>& paths,
                      const std::string& job = "Daily") {
    BackupSetWriter set(dir.path(), job);
    // Every version has the one-byte contents "x", which is the size the tests expect in the item
    // details.
    for (const std::string& path : paths) set.Add({path, "x"});
    set.Close();
    return set.CatalogPath();
}

// Expands `item` the way the restore page does: the placeholder goes, then
// the item's files are added.
void Expand(MemoryTree& tree, const std::string& catalog, TreeItem item) {
    // kTreeRoot doubles as the "no more items" value of FirstChild and NextSibling. The loop stops
    // right after the deletion, since the deleted child can no longer lead to a sibling.
    for (TreeItem child = tree.FirstChild(item); child != kTreeRoot; child = tree.NextSibling(child)) {
        if (tree.GetTag(child) == kTagPlaceholder) {
            tree.Delete(child);
            break;
        }
    }
    ASSERT_TRUE(FillCatalogTree(CaptureLog, catalog, tree, nullptr, item, false));
}

}  // namespace

TEST(CatalogBrowsing, FillsDirectoriesFirstAndFilesOnExpansion) {
    TempDir dir;
    const std::string catalog =
        CatalogOf(dir, {"C:\\DATA\\SUB\\C.TXT", "C:\\A.TXT", "C:\\DATA\\B.TXT", "C:\\DATA\\B.TXT"});
    MemoryTree tree;
    ASSERT_TRUE(FillCatalogTree(CaptureLog, catalog, tree, nullptr, kTreeRoot, true));
    // The number after a name is 0 for a directory, 1 for a file and 99 for the placeholder.
    // A.TXT, directly below the drive, is there from the first fill beside the placeholder, and
    // expanding the drive later must not add it twice.
    EXPECT_EQ(tree.Outline(),
              "C: 0\n"
              "  ? 99\n"
              "  A.TXT 1\n"
              "  DATA 0\n"
              "    ? 99\n"
              "    SUB 0\n"
              "      ? 99\n");
    TreeItem root = tree.Find(kTreeRoot, "C:");
    TreeItem data = tree.Find(root, "DATA");
    // Files are added behind the children already present, which is why B.TXT comes after SUB in
    // the next outline although it sorts before it.
    Expand(tree, catalog, data);
    Expand(tree, catalog, tree.Find(data, "SUB"));
    Expand(tree, catalog, root);
    EXPECT_EQ(tree.Outline(),
              "C: 0\n"
              "  A.TXT 1\n"
              "  DATA 0\n"
              "    SUB 0\n"
              "      C.TXT 1\n"
              "    B.TXT 1\n");  // one item per path, whatever its versions
    const ItemDetails* b = tree.DetailsOf(tree.Find(data, "B.TXT"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->versions, 2);
    EXPECT_EQ(b->size, 1u);
}

// The tree as of a moment: a file shows its version of then, and what was
// not there yet, or was recorded gone by then, is not shown.
TEST(CatalogBrowsing, TheTreeShowsThePathsThatExistedAsOfItsMoment) {
    using restore_testing::March;
    TempDir dir;
    BackupSetWriter set(dir.path());
    // OLD.TXT has 3 bytes at first and 5 from day 6, and is recorded gone on day 9. GONE and its
    // file are recorded gone on day 4. NEW.TXT was modified on day 7 but stored on day 8.
    set.Add({.file = "C:\\D", .contents = "", .modifyDate = March(1), .attributes = 0x10, .backupDate = March(2)});
    set.Add({.file = "C:\\D\\OLD.TXT", .contents = "old", .modifyDate = March(1), .backupDate = March(2)});
    set.Add({.file = "C:\\D\\OLD.TXT", .contents = "older", .modifyDate = March(6), .backupDate = March(6)});
    set.Add({.file = "C:\\D\\NEW.TXT", .contents = "new", .modifyDate = March(7), .backupDate = March(8)});
    set.Add({.file = "C:\\GONE", .contents = "", .modifyDate = March(1), .attributes = 0x10, .backupDate = March(2)});
    set.Add({.file = "C:\\GONE\\F.TXT", .contents = "f", .modifyDate = March(1), .backupDate = March(2)});
    set.AddDeletion("C:\\D\\OLD.TXT", March(9));
    set.AddDeletion("C:\\GONE", March(4));
    set.AddDeletion("C:\\GONE\\F.TXT", March(4));
    set.Close();
    // Day 7 already shows NEW.TXT, so a version counts from its modification time, not from its
    // backup. Day 9 no longer shows OLD.TXT, so a deletion holds from its very moment. An oldSize
    // of 0 means that there is no OLD.TXT to look at.
    const struct {
        int day;
        const char* outline;
        uint64_t oldSize;
    } cases[] = {
        {3, "C: 0\n  D 0\n    OLD.TXT 1\n  GONE 0\n    F.TXT 1\n", 3},
        {5, "C: 0\n  D 0\n    OLD.TXT 1\n", 3},
        {7, "C: 0\n  D 0\n    NEW.TXT 1\n    OLD.TXT 1\n", 5},
        {9, "C: 0\n  D 0\n    NEW.TXT 1\n", 0},
    };
    for (const auto& c : cases) {
        MemoryTree tree;
        CatalogSpan span;
        const BrowseOptions options{March(c.day), &span};
        ASSERT_TRUE(FillCatalogTree(CaptureLog, set.CatalogPath(), tree, nullptr, kTreeRoot, true, options));
        // The span describes the whole catalog whatever the moment: the six stored versions count,
        // while the three deletions neither count nor move the last date from day 8 to day 9.
        EXPECT_EQ(span.rows, 6);
        EXPECT_EQ(span.firstStored, March(2));
        EXPECT_EQ(span.lastStored, March(8));
        for (TreeItem root = tree.Find(kTreeRoot, "C:"); TreeItem item : tree.Children(root)) {
            // Expand passes no options, so its steps are done here by hand, with the same moment
            // for the files as for the directories.
            tree.Delete(tree.FirstChild(item));  // the placeholder
            ASSERT_TRUE(FillCatalogTree(CaptureLog, set.CatalogPath(), tree, nullptr, item, false, options));
        }
        EXPECT_EQ(tree.Outline(), c.outline) << "as of day " << c.day;
        if (c.oldSize > 0) {
            const ItemDetails* old = tree.DetailsOf(tree.Find(tree.Find(tree.Find(kTreeRoot, "C:"), "D"), "OLD.TXT"));
            ASSERT_NE(old, nullptr);
            EXPECT_EQ(old->size, c.oldSize) << "as of day " << c.day;
        }
    }
}

TEST(CatalogBrowsing, SharesAndDrivesAreRootsAndCaseMakesTwoItems) {
    TempDir dir;
    const std::string catalog = CatalogOf(
        dir, {"\\\\SRV\\SHR\\DOCS\\B.DOC", "D:\\X.TXT", "C:\\Data\\ONE", "C:\\DATA\\TWO"});
    MemoryTree tree;
    ASSERT_TRUE(FillCatalogTree(CaptureLog, catalog, tree, nullptr, kTreeRoot, true));
    std::vector<std::string> roots = tree.ChildTexts(kTreeRoot);
    // Sorted so that the test does not depend on the order in which roots are added.
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<std::string>{"C:", "D:", "\\\\SRV\\SHR"}));
    TreeItem root = tree.Find(kTreeRoot, "C:");
    EXPECT_EQ(tree.ChildTexts(root), (std::vector<std::string>{"Data", "DATA"}));
    // Expanding "Data" must bring in ONE alone and leave the placeholder of "DATA" in place, so
    // the match on the directory is exact in case.
    Expand(tree, catalog, tree.Find(root, "Data"));
    EXPECT_EQ(tree.ChildTexts(tree.Find(root, "Data")), std::vector<std::string>{"ONE"});
    EXPECT_EQ(tree.ChildTexts(tree.Find(root, "DATA")), std::vector<std::string>{"?"});
    Expand(tree, catalog, tree.Find(root, "DATA"));
    EXPECT_EQ(tree.ChildTexts(tree.Find(root, "DATA")), std::vector<std::string>{"TWO"});
}

TEST(CatalogBrowsing, ASecondCatalogReplacesTheTreeAndAnUnreadableOneLeavesIt) {
    TempDir first, second;
    MemoryTree tree;
    ASSERT_TRUE(FillCatalogTree(CaptureLog, CatalogOf(first, {"C:\\A\\1"}), tree, nullptr, kTreeRoot, true));
    ASSERT_TRUE(FillCatalogTree(CaptureLog, CatalogOf(second, {"D:\\B\\2"}), tree, nullptr, kTreeRoot, true));
    // Nothing of the first catalog's C: is left, because a fill of the whole tree starts afresh.
    EXPECT_EQ(tree.Outline(), "D: 0\n  B 0\n    ? 99\n");

    MemoryTextSink status;
    // The captured log is shared, so it is emptied before its lines are counted below.
    CapturedLog().clear();
    const std::string missing = first / "gone_catalog.kdb";
    EXPECT_FALSE(FillCatalogTree(CaptureLog, missing, tree, &status, kTreeRoot, true));
    EXPECT_EQ(tree.Outline(), "D: 0\n  B 0\n    ? 99\n");
    EXPECT_EQ(status.Text().rfind("problem opening catalog file (" + missing + ", ", 0), 0u) << status.Text();
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0], status.Text());

    // A record-store table of another layout is no catalog.
    const std::string blobs = first / "Daily_files1.kdb";
    EXPECT_FALSE(FillCatalogTree(CaptureLog, blobs, tree, &status, kTreeRoot, true));
    EXPECT_NE(status.Text().find("not a catalog"), std::string::npos) << status.Text();
}

TEST(CatalogBrowsing, TheEngineBrowsesWithItsLogFunction) {
    config_testing::ProgramHome home;
    TempDir dir;
    // The engine gets its log function once, here, and its FillCatalogTree takes none. The failure
    // must reach that log even though no status sink is passed.
    BackupEngine engine(CaptureLog);
    MemoryTree tree;
    EXPECT_FALSE(engine.FillCatalogTree(dir / "none_catalog.kdb", tree, nullptr, kTreeRoot, true));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].rfind("problem opening catalog file (", 0), 0u);
}

TEST(CatalogBrowsing, DirectoryRowsAreDirectoriesAndLinksAreFiles) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    restore_testing::Version directory{"C:\\HOME", ""};
    // The permission bits lie in the upper 16 bits of the attributes, above the directory bit
    // 0x10.
    directory.attributes = 0x10 | (0755u << 16);
    set.Add(directory);
    directory.file = "C:\\HOME\\EMPTY";
    set.Add(directory);
    // The link's contents are its target's name, stored uncompressed. The target is a directory,
    // yet the link must still appear as a file.
    restore_testing::Version link{"C:\\HOME\\LINK", "EMPTY", 0, 0, false};
    link.attributes = 0x420 | (0777u << 16);
    set.Add(link);
    set.Add({"C:\\HOME\\A.TXT", "a"});
    set.Close();

    MemoryTree tree;
    ASSERT_TRUE(FillCatalogTree(CaptureLog, set.CatalogPath(), tree, nullptr, kTreeRoot, true));
    EXPECT_EQ(tree.Outline(),
              "C: 0\n"
              "  HOME 0\n"
              "    ? 99\n"
              "    EMPTY 0\n"
              "      ? 99\n");
    TreeItem home = tree.Find(tree.Find(kTreeRoot, "C:"), "HOME");
    Expand(tree, set.CatalogPath(), home);
    // EMPTY exists only through its own row. Expanding it removes the placeholder and adds
    // nothing, while the directory itself stays.
    Expand(tree, set.CatalogPath(), tree.Find(home, "EMPTY"));
    EXPECT_EQ(tree.Outline(),
              "C: 0\n"
              "  HOME 0\n"
              "    EMPTY 0\n"
              "    A.TXT 1\n"
              "    LINK 1\n");
    EXPECT_EQ(tree.GetImage(tree.Find(home, "LINK")), kImageFile);
}

// A catalog whose last leaf cannot be read fills what it can and says the
// catalog is damaged, rather than showing a smaller tree as if it were all.
TEST(CatalogBrowsing, ADamagedCatalogIsReportedInTheStatus) {
    TempDir dir;
    std::vector<std::string> paths;
    // The numbers from 1000 to 1449 give names of equal length.
    for (int i = 0; i < 450; ++i) paths.push_back("C:\\D\\F" + std::to_string(1000 + i));
    const std::string catalog = CatalogOf(dir, paths);
    std::string bytes = testing_support::ReadFile(catalog);
    int32_t lastLeaf = 0;
    // The four bytes at 15330 are used as the file offset of the last leaf. That position fits the
    // file these 450 rows produce, so a change to the paths or the table layout can call for
    // another one. memcpy is used because the position is not aligned for an int32_t.
    std::memcpy(&lastLeaf, bytes.data() + 15330, 4);
    std::memset(bytes.data() + lastLeaf, 0, 4);  // its entry count
    testing_support::WriteFile(catalog, bytes);
    MemoryTree tree;
    MemoryTextSink status;
    // The fill still returns true, so the status text is what tells the user that the tree is
    // incomplete.
    ASSERT_TRUE(FillCatalogTree(CaptureLog, catalog, tree, &status, kTreeRoot, true));
    EXPECT_NE(status.Text().find("the catalog is damaged"), std::string::npos) << status.Text();
}
