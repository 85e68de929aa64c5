/*
 * Tests the rules that tie a checkbox tree of drives, directories and files to the stored list of
 * selections, using a tree held in memory instead of a widget. SelectionRulesTest fills the tree
 * by hand and sends clicks through ToggleCheck, while FillChildrenTest builds on it and lists a
 * temporary directory mapped to D:. The tests compare an item's tick, its image, the selections in
 * use and the modified flag of the settings, because one click can change them all. Images are
 * chosen when items are added, so a selection meant to show from the start has to be stored before
 * the tree is built.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/log.h"
#include "platform/stored_path.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/test_support.h"
#include "tests/ui/memory_tree.h"
#include "ui/selection_rules.h"
#include "ui/tree_images.h"

namespace {

using config_testing::CaptureLog;
using config_testing::CapturedLog;
using testing_support::TempDir;

class SelectionRulesTest : public ::testing::Test {
protected:
    SelectionRulesTest() {
        // The variable has to be set before SettingsFile is constructed. That is why settings_ is
        // a pointer filled here: a plain member would already exist when this body runs.
        setenv("KELDRA_HOME", home_.path().c_str(), 1);
        settings_ = std::make_unique<SettingsFile>();
        // The first drive added gets id 1, which Select passes with each selection.
        settings().AddDrive("C:", "", "");
    }
    SettingsFile& settings() { return *settings_; }

    // Takes a path below C: without drive or leading backslash, such as "DATA" for C:\DATA. An
    // empty string selects the drive itself.
    void Select(const std::string& relative) {
        settings().AddSelection(1, nullptr, nullptr, relative);
    }
    // Entries with inUse false are passed over, so the result can be shorter than the selections
    // vector. The order is that of the vector.
    std::vector<std::string> SelectedPaths() {
        std::vector<std::string> paths;
        for (const SelectionEntry& s : settings().selections)
            if (s.inUse) paths.push_back(s.fullPath);
        return paths;
    }

    // C: with DATA (A.TXT, B.TXT) and OTHER, all listed.
    void BuildTree() {
        // Call Select before this if the tree is to show the selection: AddListed picks image and
        // tick once, while appending.
        RebuildSelectionTree(tree_, settings());
        CheckTree::Item root = tree_.Find({"C:"});
        // The rebuild leaves a "." placeholder under the root. It goes first, or it would stay as
        // a child beside DATA and OTHER.
        tree_.Delete(tree_.FirstChild(root));
        AddListed(root, "DATA", true);
        AddListed(root, "OTHER", true);
        CheckTree::Item data = tree_.Find({"C:", "DATA"});
        AddListed(data, "A.TXT", false);
        AddListed(data, "B.TXT", false);
    }
    void AddListed(CheckTree::Item parent, const std::string& name, bool directory) {
        // The path includes the root, so A.TXT under DATA is looked up as parent C:\DATA plus the
        // name A.TXT.
        const std::string parentPath = ItemPathOf(tree_, parent, true, &settings()).path;
        const ImageChoice choice = ImageForPath(settings(), parentPath, name, directory);
        CheckTree::Item item =
            tree_.Append(parent, name, choice.image, directory ? kItemDirectory : kItemFile);
        // Only an item that is itself a selection gets a tick. One that is merely covered by a
        // ticked directory gets the included image and stays unticked.
        if (choice.isSelection) tree_.SetChecked(item, true);
    }
    // The tree handles the click first and ToggleCheck then reacts to the new tick, possibly
    // taking it back. A failed ASSERT in here leaves only this helper, and the calling test runs
    // on.
    void Click(const std::vector<std::string>& texts, bool restoreMode = false) {
        CheckTree::Item item = tree_.Find(texts);
        ASSERT_NE(item, nullptr);
        tree_.Click(item);
        ToggleCheck(tree_, item, restoreMode, &settings());
    }
    // Image and Checked pass the result of Find straight on, and Find gives null for an unknown
    // path, so name only items that exist.
    int Image(const std::vector<std::string>& texts) { return tree_.Image(tree_.Find(texts)); }
    bool Checked(const std::vector<std::string>& texts) { return tree_.Checked(tree_.Find(texts)); }

    // Declared before settings_, so the directory is still there when the settings are destroyed.
    TempDir home_;
    std::unique_ptr<SettingsFile> settings_;
    MemoryCheckTree tree_;
};

struct ImageCase {
    const char* name;
    std::vector<std::string> selections;  // relative paths on C:
    const char* parent;
    // Empty when the case asks about the parent itself, as for the drive root.
    const char* item;
    bool directory;
    int image;
    bool isSelection;
};

TEST_F(SelectionRulesTest, ImageForPathFollowsTheSelections) {
    // Images are written as numbers: 0 plain folder, 2 plain file, 3 partly included folder, 4
    // included folder, 5 included file. In the overwriting case C:\DATA first gives SUB a 4, then
    // C:\DATA\SUB\X, which lies below SUB, turns it into 3. The order of the selections therefore
    // matters.
    const ImageCase cases[] = {
        {"the drive above a selection is partly included", {"DATA"}, "C:", "", true, 3, false},
        {"the selected directory itself", {"DATA"}, "C:", "DATA", true, 4, true},
        {"a file inside a selected directory", {"DATA"}, "C:\\DATA", "A.TXT", false, 5, false},
        {"a directory inside a selected directory", {"DATA"}, "C:\\DATA", "SUB", true, 4, false},
        {"names compare without case", {"DATA"}, "c:", "data", true, 4, true},
        {"a selection C:\\DAT gives C:\\DATA nothing", {"DAT"}, "C:", "DATA", true, 0, false},
        {"a selection C:\\DATAX marks C:\\DATA partly", {"DATAX"}, "C:", "DATA", true, 3, false},
        {"a file is never partly included", {"DATA\\X"}, "C:", "DATA", false, 2, false},
        {"a selected root", {""}, "C:", "", true, 4, true},
        {"later selections overwrite earlier ones", {"DATA", "DATA\\SUB\\X"}, "C:\\DATA", "SUB", true, 3, false},
        {"no selections", {}, "C:", "DATA", true, 0, false},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so selections left from the previous case would change the
        // next result.
        settings().selections.clear();
        for (const std::string& relative : c.selections) Select(relative);
        const ImageChoice choice = ImageForPath(settings(), c.parent, c.item, c.directory);
        EXPECT_EQ(choice.image, c.image);
        EXPECT_EQ(choice.isSelection, c.isSelection);
    }
}

TEST_F(SelectionRulesTest, ARemovedSelectionCountsForNothing) {
    Select("DATA");
    // The path is matched without regard to case: c:\data removes the selection stored as C:\DATA.
    ASSERT_TRUE(RemoveSelectionOfPath(settings(), "c:\\data"));
    EXPECT_TRUE(settings().modified);
    EXPECT_EQ(ImageForPath(settings(), "C:", "DATA", true).image, kImageFolder);
    // Nothing in use matches any more, so a second removal reports false.
    EXPECT_FALSE(RemoveSelectionOfPath(settings(), "C:\\DATA"));
}

TEST_F(SelectionRulesTest, RebuildShowsTheDrivesWithTheirTicks) {
    Select("");
    settings().AddDrive("\\\\SERVER\\SHARE", "", "");
    settings().AddDrive("D:", "", "");
    // Index 2 is D:, after C: and the share. A drive that is not in use gets no root item, hence
    // the null from Find below.
    settings().drives[2].inUse = false;
    RebuildSelectionTree(tree_, settings());
    EXPECT_TRUE(Checked({"C:"}));
    EXPECT_EQ(Image({"C:"}), kImageFolderIncluded);
    EXPECT_FALSE(Checked({"\\\\SERVER\\SHARE"}));
    EXPECT_EQ(Image({"\\\\SERVER\\SHARE"}), kImageFolder);
    EXPECT_EQ(tree_.Find({"D:"}), nullptr);
    // A root that has not been listed yet holds one "." child marked as placeholder.
    EXPECT_EQ(tree_.Data(tree_.Find({"C:", "."})), kItemPlaceholder);
}

TEST_F(SelectionRulesTest, TickingADirectoryIncludesEverythingBelowIt) {
    BuildTree();
    Click({"C:", "DATA"});
    // ASSERT rather than EXPECT, because the next lines index selections[0].
    ASSERT_EQ(SelectedPaths(), std::vector<std::string>{"C:\\DATA"});
    EXPECT_EQ(settings().selections[0].relativePath, "DATA");
    EXPECT_EQ(settings().selections[0].driveId, 1);
    EXPECT_TRUE(settings().modified);
    EXPECT_EQ(Image({"C:", "DATA"}), kImageFolderIncluded);
    EXPECT_EQ(Image({"C:", "DATA", "A.TXT"}), kImageFileIncluded);
    // The change travels both ways from DATA: its children turn included, its ancestors turn
    // partial, and its sibling OTHER stays plain.
    EXPECT_EQ(Image({"C:"}), kImageFolderPartial);
    EXPECT_EQ(Image({"C:", "OTHER"}), kImageFolder);
}

TEST_F(SelectionRulesTest, ASelectionThatCannotBeSavedIsUnticked) {
    BuildTree();
    const CheckTree::Item data = tree_.Find({"C:", "DATA"});
    // One name is too long to store and the other contains a line break. Both must leave tree and
    // settings as they were.
    for (const std::string& name : {std::string(300, 'N'), std::string("TWO\nLINES")}) {
        AddListed(data, name, true);
        // Taken before the click, so the last check compares the flag with its earlier value
        // instead of assuming one.
        const bool modified = settings().modified;
        Click({"C:", "DATA", name});
        EXPECT_FALSE(Checked({"C:", "DATA", name}));
        EXPECT_EQ(Image({"C:", "DATA", name}), kImageFolder);
        // The ancestors must not keep a partial mark for a selection that was refused.
        EXPECT_EQ(Image({"C:", "DATA"}), kImageFolder);
        EXPECT_EQ(Image({"C:"}), kImageFolder);
        EXPECT_TRUE(SelectedPaths().empty());
        EXPECT_EQ(settings().modified, modified);
    }
}

TEST_F(SelectionRulesTest, ATickInsideATickedDirectoryIsUndone) {
    Select("DATA");
    BuildTree();
    // Cleared after the setup, so the final check sees only what the click did.
    settings().modified = false;
    Click({"C:", "DATA", "A.TXT"});
    EXPECT_FALSE(Checked({"C:", "DATA", "A.TXT"}));
    // A.TXT is already covered by DATA, so its own tick goes away but its image stays included.
    EXPECT_EQ(Image({"C:", "DATA", "A.TXT"}), kImageFileIncluded);
    EXPECT_EQ(SelectedPaths(), std::vector<std::string>{"C:\\DATA"});
    EXPECT_FALSE(settings().modified);
}

TEST_F(SelectionRulesTest, TickingTheDirectoryOfATickedFileLeavesOneSelection) {
    BuildTree();
    Click({"C:", "DATA", "A.TXT"});
    // The selection of DATA replaces that of A.TXT. Without this, the file would be stored twice
    // over, once by itself and once through its directory.
    Click({"C:", "DATA"});
    EXPECT_EQ(SelectedPaths(), std::vector<std::string>{"C:\\DATA"});
    EXPECT_FALSE(Checked({"C:", "DATA", "A.TXT"}));
    EXPECT_TRUE(Checked({"C:", "DATA"}));
}

TEST_F(SelectionRulesTest, UntickingKeepsPartialMarksWhileASelectionRemainsBelow) {
    BuildTree();
    Click({"C:", "DATA", "A.TXT"});
    Click({"C:", "DATA", "B.TXT"});
    // The third click unticks A.TXT. B.TXT is still selected below DATA and C:, so both stay
    // partial until it is unticked as well.
    Click({"C:", "DATA", "A.TXT"});
    EXPECT_EQ(SelectedPaths(), std::vector<std::string>{"C:\\DATA\\B.TXT"});
    EXPECT_EQ(Image({"C:", "DATA", "A.TXT"}), kImageFile);
    EXPECT_EQ(Image({"C:", "DATA"}), kImageFolderPartial);
    EXPECT_EQ(Image({"C:"}), kImageFolderPartial);

    Click({"C:", "DATA", "B.TXT"});
    EXPECT_TRUE(SelectedPaths().empty());
    EXPECT_EQ(Image({"C:", "DATA"}), kImageFolder);
    EXPECT_EQ(Image({"C:"}), kImageFolder);
}

TEST_F(SelectionRulesTest, TickingTheRootSelectsTheWholeDrive) {
    BuildTree();
    Click({"C:"});
    ASSERT_EQ(SelectedPaths(), std::vector<std::string>{"C:"});
    // For a whole drive the relative path is empty and the full path is "C:" without a trailing
    // backslash.
    EXPECT_EQ(settings().selections[0].relativePath, "");
    EXPECT_EQ(Image({"C:", "OTHER"}), kImageFolderIncluded);
    Click({"C:"});
    EXPECT_TRUE(SelectedPaths().empty());
    // Unticking the root also resets items two levels down, not just its direct children.
    EXPECT_EQ(Image({"C:", "DATA", "B.TXT"}), kImageFile);
}

TEST_F(SelectionRulesTest, RestoreModeNeverTouchesTheJob) {
    BuildTree();
    Click({"C:", "DATA"}, true);
    EXPECT_EQ(Image({"C:", "DATA", "A.TXT"}), kImageFileIncluded);
    EXPECT_EQ(Image({"C:"}), kImageFolderPartial);
    Click({"C:", "DATA"}, true);
    EXPECT_EQ(Image({"C:"}), kImageFolder);
    EXPECT_TRUE(SelectedPaths().empty());
    // The flag is not reset in this test, so this also relies on adding C: and building the tree
    // leaving it false.
    EXPECT_FALSE(settings().modified);
}

TEST_F(SelectionRulesTest, ItemPathOfWithAndWithoutTheRoot) {
    settings().drives[0].user = "ANN";
    settings().drives[0].password = "secret";
    BuildTree();
    CheckTree::Item file = tree_.Find({"C:", "DATA", "A.TXT"});
    // With the root and the settings given, the result carries the drive's user and password as
    // well as the path.
    const ItemPath withRoot = ItemPathOf(tree_, file, true, &settings());
    EXPECT_EQ(withRoot.path, "C:\\DATA\\A.TXT");
    EXPECT_EQ(withRoot.sharePath, "C:");
    EXPECT_EQ(withRoot.user, "ANN");
    EXPECT_EQ(withRoot.password, "secret");
    // Without the root the path starts below the drive, though sharePath still names it. With null
    // settings there is no drive entry to read, so the user stays empty.
    const ItemPath withoutRoot = ItemPathOf(tree_, file, false, nullptr);
    EXPECT_EQ(withoutRoot.path, "DATA\\A.TXT");
    EXPECT_EQ(withoutRoot.sharePath, "C:");
    EXPECT_EQ(withoutRoot.user, "");
}

// Listing a real directory through a mapped drive letter.
class FillChildrenTest : public SelectionRulesTest {
protected:
    // Three directories and two files give D: five children. The base constructor has already
    // added C:, so D: has id 2 and sits at drives[1].
    FillChildrenTest() {
        testing_support::MakeDirectories(data_ / "SUB");
        testing_support::MakeDirectories(data_ / ".hidden");
        testing_support::MakeDirectories(data_ / "EMPTY");
        testing_support::WriteFile(data_ / "note.txt", "x");
        testing_support::WriteFile(data_ / ".profile", "x");
        platform::SetDriveLetterMap({{'D', data_.path()}});
        settings().AddDrive("D:", "", "");
        // The log is shared between tests, so earlier messages have to go before any are counted.
        CapturedLog().clear();
    }
    // Runs before data_ is destroyed, so D: does not stay mapped to a deleted directory.
    ~FillChildrenTest() override { platform::ReloadDriveLetterMap(); }

    std::vector<std::string> ChildTexts(CheckTree::Item item) {
        std::vector<std::string> texts;
        for (CheckTree::Item c = tree_.FirstChild(item); c; c = tree_.NextSibling(c))
            texts.push_back(tree_.Text(c));
        return texts;
    }
    TempDir data_;
};

TEST_F(FillChildrenTest, ListsDirectoriesThenFilesDotNamesToo) {
    // Drive id 2 is D:. The selection comes before the listing, which is when SUB gets its tick.
    settings().AddSelection(2, nullptr, nullptr, "SUB");
    RebuildSelectionTree(tree_, settings());
    CheckTree::Item drive = tree_.Find({"D:"});
    FillChildren(tree_, drive, settings(), CaptureLog);

    std::vector<std::string> texts = ChildTexts(drive);
    // Guards the iterators below. Each group is sorted on its own because the order within a group
    // is not fixed, while a file among the first three would still fail the comparison.
    ASSERT_EQ(texts.size(), 5u);
    // Files after every directory; only "." and ".." are left out.
    std::sort(texts.begin(), texts.begin() + 3);
    std::sort(texts.begin() + 3, texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{".hidden", "EMPTY", "SUB", ".profile", "note.txt"}));
    EXPECT_EQ(tree_.Data(tree_.Find({"D:", "note.txt"})), kItemFile);
    EXPECT_TRUE(Checked({"D:", "SUB"}));
    EXPECT_EQ(Image({"D:", "SUB"}), kImageFolderIncluded);
    // EMPTY has not been listed itself, so it holds the placeholder even though there is nothing
    // in it on disk.
    EXPECT_EQ(ChildTexts(tree_.Find({"D:", "EMPTY"})), std::vector<std::string>{"."});

    FillChildren(tree_, drive, settings(), CaptureLog);  // listed already
    // Still five, not ten: an item with real children is not read again.
    EXPECT_EQ(ChildTexts(drive).size(), 5u);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(FillChildrenTest, AnEmptyDirectoryIsListedAgainEachTime) {
    RebuildSelectionTree(tree_, settings());
    CheckTree::Item empty = tree_.Find({"D:"});
    FillChildren(tree_, empty, settings(), CaptureLog);
    empty = tree_.Find({"D:", "EMPTY"});
    FillChildren(tree_, empty, settings(), CaptureLog);
    // Listing removes the placeholder and adds nothing. An item without children counts as not
    // listed, so the next call reads the disk again and finds late.txt.
    EXPECT_TRUE(ChildTexts(empty).empty());
    testing_support::WriteFile(data_.path() + "/EMPTY/late.txt", "x");
    FillChildren(tree_, empty, settings(), CaptureLog);
    EXPECT_EQ(ChildTexts(empty), std::vector<std::string>{"late.txt"});
}

TEST_F(FillChildrenTest, ADirectoryThatCannotBeOpenedIsLoggedAndListedLater) {
    RebuildSelectionTree(tree_, settings());
    FillChildren(tree_, tree_.Find({"D:"}), settings(), CaptureLog);
    CheckTree::Item empty = tree_.Find({"D:", "EMPTY"});
    // Removed only after D: was listed, so the tree still has an item for a directory that is
    // gone.
    testing_support::RunProcess({"/bin/rmdir", data_.path() + "/EMPTY"});
    FillChildren(tree_, empty, settings(), CaptureLog);
    ASSERT_EQ(CapturedLog().size(), 1u);
    // Searching with rfind at position 0 tests whether the message starts with this text.
    EXPECT_EQ(CapturedLog()[0].rfind("Problem listing D:", 0), 0u) << CapturedLog()[0];
    // Error 2 is ENOENT, no such file or directory.
    EXPECT_NE(CapturedLog()[0].find("EMPTY (2, "), std::string::npos) << CapturedLog()[0];
    // No "." to tick: it would store the selection D:\EMPTY\. .
    EXPECT_TRUE(ChildTexts(empty).empty());

    testing_support::MakeDirectories(data_ / "EMPTY");
    testing_support::WriteFile(data_.path() + "/EMPTY/back.txt", "x");
    // The failed listing left the item without children, so the same item can be listed once the
    // directory is back.
    FillChildren(tree_, empty, settings(), CaptureLog);
    EXPECT_EQ(ChildTexts(empty), std::vector<std::string>{"back.txt"});
}

TEST_F(FillChildrenTest, ADriveWithAUserIsConnectedForTheListing) {
    // Index 1 is D:. A user on the drive is what makes the listing connect first and disconnect
    // afterwards.
    settings().drives[1].user = "ANN";
    RebuildSelectionTree(tree_, settings());
    FillChildren(tree_, tree_.Find({"D:"}), settings(), CaptureLog);
    // A drive letter is no share: both calls fail, are logged, and the
    // listing goes on regardless.
    ASSERT_EQ(CapturedLog().size(), 2u);
    EXPECT_EQ(CapturedLog()[0].rfind("Problem connecting to D: (", 0), 0u) << CapturedLog()[0];
    EXPECT_EQ(CapturedLog()[1].rfind("Problem disconnecting from D: (", 0), 0u) << CapturedLog()[1];
    EXPECT_EQ(ChildTexts(tree_.Find({"D:"})).size(), 5u);
}

}  // namespace
