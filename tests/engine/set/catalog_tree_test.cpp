/*
 * Builds trees in memory from catalog rows and checks their shape through outlines, lookups and
 * item counts. AddCatalogPath takes a root, a directory part, a file name and a directory flag,
 * and walks down by way of FindOrAddChild, creating the items it lacks. RestoreItemPath goes the
 * other way, from an item up to its root. A MemoryTree can be told to refuse the text of an item,
 * which shows how both directions stop when a text cannot be read.
 */
#include <gtest/gtest.h>

#include "engine/set/catalog_tree.h"
#include "engine/set/memory_tree.h"

TEST(CatalogTree, AddsRootsDirectoriesPlaceholdersAndFiles) {
    MemoryTree tree;
    ASSERT_TRUE(AddCatalogPath(tree, "C:", "DATA\\SUB", "", true));
    ASSERT_TRUE(AddCatalogPath(tree, "C:", "DATA\\SUB", "A.TXT", false));
    ASSERT_TRUE(AddCatalogPath(tree, "C:", "DATA\\SUB", "A.TXT", false));  // a second version
    ASSERT_TRUE(AddCatalogPath(tree, "C:", "DATA\\SUB", "", true));        // has children: no "?"
    ASSERT_TRUE(AddCatalogPath(tree, "\\\\SRV\\SHR", "", "B.DOC", false));
    // The number after each text is its tag: 0 for a folder, 1 for a file and 99 for the "?"
    // placeholder. Folders are shared between rows, but a file gets an item for each version.
    EXPECT_EQ(tree.Outline(),
              "C: 0\n"
              "  DATA 0\n"
              "    SUB 0\n"
              "      ? 99\n"
              "      A.TXT 1\n"
              "      A.TXT 1\n"
              "\\\\SRV\\SHR 0\n"
              "  B.DOC 1\n");
    TreeItem sub = tree.Find(tree.Find(tree.Find(kTreeRoot, "C:"), "DATA"), "SUB");
    EXPECT_EQ(tree.GetImage(tree.FirstChild(sub)), kImageFile);
    EXPECT_EQ(tree.GetImage(sub), kImageFolder);
}

TEST(CatalogTree, ItemsAreUniqueByExactText) {
    MemoryTree tree;
    TreeItem root = tree.Append(kTreeRoot, "C:", kImageFolder, kTagFolder);
    TreeItem data = FindOrAddChild(tree, root, "Data");
    EXPECT_EQ(FindOrAddChild(tree, root, "Data"), data);
    EXPECT_NE(FindOrAddChild(tree, root, "DATA"), data);
    EXPECT_EQ(tree.ChildTexts(root), (std::vector<std::string>{"Data", "DATA"}));
    // Empty pieces of a directory part are skipped.
    ASSERT_TRUE(AddCatalogPath(tree, "C:", "\\Data\\\\X", "", true));
    // Find returns kTreeRoot when there is no such child, so this shows that X went under the
    // existing "Data" item.
    EXPECT_NE(tree.Find(data, "X"), kTreeRoot);
}

TEST(CatalogTree, ItemPathJoinsTheTextsUpToTheRoot) {
    MemoryTree tree;
    AddCatalogPath(tree, "C:", "DATA\\SUB", "", true);
    AddCatalogPath(tree, "\\\\SRV\\SHR", "DOCS", "", true);
    TreeItem sub = tree.Find(tree.Find(tree.Find(kTreeRoot, "C:"), "DATA"), "SUB");
    int levels = 0;
    EXPECT_EQ(RestoreItemPath(tree, sub, &levels), "C:\\DATA\\SUB");
    // The root counts as one level, and so does "\\SRV\SHR" below, despite its inner backslash.
    EXPECT_EQ(levels, 3);
    TreeItem docs = tree.Find(tree.Find(kTreeRoot, "\\\\SRV\\SHR"), "DOCS");
    EXPECT_EQ(RestoreItemPath(tree, docs, &levels), "\\\\SRV\\SHR\\DOCS");
    EXPECT_EQ(levels, 2);
}

TEST(CatalogTree, ARefusedTextStopsTheRow) {
    MemoryTree tree;
    AddCatalogPath(tree, "C:", "DATA", "", true);
    tree.RefuseTextOf("DATA");
    TreeItem root = tree.Find(kTreeRoot, "C:");
    // Looking for OTHER means reading the text of DATA. As that fails, the parent itself comes
    // back, which tells the caller that no child was found or added.
    EXPECT_EQ(FindOrAddChild(tree, root, "OTHER"), root);
    EXPECT_FALSE(AddCatalogPath(tree, "C:", "OTHER", "X.TXT", false));
    EXPECT_EQ(tree.ItemCount(), 3);  // C:, DATA, ?
    tree.RefuseTextOf("C:");
    // The same at the top level: D: cannot be compared with C:, so no second root appears.
    EXPECT_FALSE(AddCatalogPath(tree, "D:", "", "A", false));
    EXPECT_EQ(tree.ItemCount(), 3);

    tree.RefuseTextOf("");
    TreeItem data = tree.Find(root, "DATA");
    tree.RefuseTextOf("C:");
    int levels = 0;
    // The walk upwards ends at the first text it cannot read and keeps what it has so far, here
    // one level without the root.
    EXPECT_EQ(RestoreItemPath(tree, data, &levels), "DATA");
    EXPECT_EQ(levels, 1);
}

TEST(MemoryTree, DeletesSubtrees) {
    MemoryTree tree;
    AddCatalogPath(tree, "C:", "A\\B", "", true);
    AddCatalogPath(tree, "C:", "C", "", true);
    TreeItem root = tree.Find(kTreeRoot, "C:");
    tree.Delete(tree.Find(root, "A"));
    EXPECT_EQ(tree.Outline(), "C: 0\n  C 0\n    ? 99\n");
    // Six items stood before: C:, A, B, C and two placeholders. Deleting A takes B and its
    // placeholder along.
    EXPECT_EQ(tree.ItemCount(), 3);
    tree.DeleteAll();
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_EQ(tree.FirstChild(kTreeRoot), kTreeRoot);
}
