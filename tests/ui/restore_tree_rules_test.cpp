/*
 * Checks the rules behind the restore tree on a tree held in memory, so no window is needed. The
 * fixture builds one fixed tree, and each test changes it by ticking items, taking placeholders
 * away or swapping an image. The outcome is then read back as a list of path prefixes, as the
 * texts of the remaining children or as image numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/memory_tree.h"
#include "ui/restore_tree_rules.h"
#include "ui/tree_images.h"

namespace {

using Item = CheckTree::Item;

std::vector<std::string> Entries(const StringList& list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list.Count(); ++i) {
        std::string text;
        list.Get(i, text);
        entries.push_back(text);
    }
    return entries;
}

// The tree a top-level fill gives for C:\A.TXT, C:\DATA\B.TXT,
// C:\DATA\SUB\C.TXT, C:\OTHER\D.TXT and \\SRV\SHR\DOCS\E.DOC, with DATA
// expanded.
class RestoreTreeRulesTest : public ::testing::Test {
protected:
    // The order of the appends is the order of siblings the tests expect: below C: first the
    // placeholder, then DATA, OTHER and A.TXT.
    RestoreTreeRulesTest() {
        Item c = Folder(nullptr, "C:");
        Placeholder(c);
        Item data = Folder(c, "DATA");
        Item sub = Folder(data, "SUB");
        Placeholder(sub);
        File(data, "B.TXT");
        Placeholder(Folder(c, "OTHER"));
        File(c, "A.TXT");
        Item share = Folder(nullptr, "\\\\SRV\\SHR");
        Placeholder(Folder(share, "DOCS"));
    }
    Item Folder(Item parent, const std::string& text) {
        return tree.Append(parent, text, kImageFolder, kRestoreTagFolder);
    }
    Item File(Item parent, const std::string& text) {
        return tree.Append(parent, text, kImageFile, kRestoreTagFile);
    }
    void Placeholder(Item parent) { tree.Append(parent, "?", kImageFile, kRestoreTagPlaceholder); }
    void Tick(const std::vector<std::string>& texts) { tree.SetChecked(tree.Find(texts), true); }

    // GoogleTest builds a new fixture for each test, so ticks and removed placeholders do not
    // carry over.
    MemoryCheckTree tree;
};

TEST_F(RestoreTreeRulesTest, TickedItemsBecomePrefixesChildrenFirst) {
    StringList selections;
    // With nothing ticked the list must still come back empty, which shows that old entries are
    // dropped and not added to.
    selections.Add("left over from the last restore");
    BuildRestoreSelections(tree, selections);
    EXPECT_TRUE(Entries(selections).empty());

    // Two files in different directories of one root, a directory never
    // expanded, a root, and a directory above a ticked file.
    Tick({"C:", "A.TXT"});
    // The ticks are set in another order than the result, which follows the tree: SUB, B.TXT,
    // A.TXT, then C: itself, then the share. Folders end in a backslash and files do not; DATA is
    // not ticked and gives no entry of its own.
    Tick({"C:", "DATA", "B.TXT"});
    Tick({"C:", "DATA", "SUB"});
    Tick({"\\\\SRV\\SHR"});
    Tick({"C:"});
    BuildRestoreSelections(tree, selections);
    EXPECT_EQ(Entries(selections),
              (std::vector<std::string>{"C:\\DATA\\SUB\\", "C:\\DATA\\B.TXT", "C:\\A.TXT", "C:\\",
                                        "\\\\SRV\\SHR\\"}));
}

TEST_F(RestoreTreeRulesTest, AnExpandedItemIsLoadedOnceItShowsAFile) {
    struct Case {
        const char* name;
        std::vector<std::string> item;
        bool needsLoading;
        std::vector<std::string> childrenAfter;
    };
    // The rows share one tree, so each names a different item. The share counts as not loaded
    // although it has no placeholder itself: the one below it belongs to DOCS.
    const Case cases[] = {
        {"the placeholder goes and the files are read", {"C:", "OTHER"}, true, {}},
        {"a placeholder before files directly in a root", {"C:"}, true, {"DATA", "OTHER", "A.TXT"}},
        {"a file child: loaded already", {"C:", "DATA"}, false, {"SUB", "B.TXT"}},
        {"only directories: read again, it adds nothing twice", {"\\\\SRV\\SHR"}, true, {"DOCS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = tree.Find(c.item);
        // This call also removes the placeholder, so the children are collected only after it.
        EXPECT_EQ(TakePlaceholderForLoading(tree, item), c.needsLoading);
        std::vector<std::string> children;
        for (Item child = tree.FirstChild(item); child; child = tree.NextSibling(child))
            children.push_back(tree.Text(child));
        EXPECT_EQ(children, c.childrenAfter);
    }
}

TEST_F(RestoreTreeRulesTest, FilesLoadedInsideATickedDirectoryShowAsIncluded) {
    Item data = tree.Find({"C:", "DATA"});
    MarkLoadedChildrenIncluded(tree, data);
    EXPECT_EQ(tree.Image(tree.Find({"C:", "DATA", "B.TXT"})), kImageFile);

    // The image of the parent decides, not its tick: with the plain folder image the call above
    // left B.TXT alone.
    tree.SetImage(data, kImageFolderIncluded);
    MarkLoadedChildrenIncluded(tree, data);
    EXPECT_EQ(tree.Image(tree.Find({"C:", "DATA", "SUB"})), kImageFolderIncluded);
    EXPECT_EQ(tree.Image(tree.Find({"C:", "DATA", "B.TXT"})), kImageFileIncluded);
}

}  // namespace
