/*
 * Builds and reads paths in the restore tree by walking sibling lists and comparing texts.
 * AddCatalogPath goes down from a root item, making what is missing, and RestoreItemPath climbs
 * back up. kTreeRoot doubles as the tree's top and as the mark for no further item, which ends the
 * loops over siblings and parents.
 */
#include "engine/set/catalog_tree.h"

namespace {

// The top-level item with text `root`, a new one when there is none, or
// kTreeRoot with `refused` set when the tree refuses a text.
TreeItem FindOrAddRoot(RestoreTree& tree, const std::string& root, bool& refused) {
    refused = false;
    std::string text;
    for (TreeItem item = tree.FirstChild(kTreeRoot); item != kTreeRoot;
         item = tree.NextSibling(item)) {
        if (!tree.GetText(item, text)) {
            refused = true;
            return kTreeRoot;
        }
        if (text == root) return item;
    }
    return tree.Append(kTreeRoot, root, kImageFolder, kTagFolder);
}

}  // namespace

TreeItem FindOrAddChild(RestoreTree& tree, TreeItem parent, const std::string& text) {
    std::string childText;
    for (TreeItem child = tree.FirstChild(parent); child != kTreeRoot;
         child = tree.NextSibling(child)) {
        // The parent stands for failure, as no item is its own child; AddCatalogPath compares for
        // it.
        if (!tree.GetText(child, childText)) return parent;
        if (childText == text) return child;
    }
    return tree.Append(parent, text, kImageFolder, kTagFolder);
}

bool AddCatalogPath(RestoreTree& tree, const std::string& root, const std::string& directoryPart,
                    const std::string& name, bool placeholderMode, TreeItem* appended) {
    bool refused = false;
    TreeItem item = FindOrAddRoot(tree, root, refused);
    if (refused) return false;
    size_t start = 0;
    while (start < directoryPart.size()) {
        size_t end = directoryPart.find('\\', start);
        if (end == std::string::npos) end = directoryPart.size();
        // DATA\SUB gives DATA (0 to 4) and SUB (5 to 8); empty parts from leading or doubled
        // backslashes add no item.
        if (end > start) {
            const TreeItem child = FindOrAddChild(tree, item, directoryPart.substr(start, end - start));
            if (child == item) return false;  // the tree refused a text
            item = child;
        }
        start = end + 1;
    }
    if (placeholderMode) {
        // A directory that already has a child, placeholder or real, gets no further placeholder,
        // however many of its files are added.
        if (tree.FirstChild(item) == kTreeRoot)
            tree.Append(item, kPlaceholderText, kImageFile, kTagPlaceholder);
    } else {
        const TreeItem file = tree.Append(item, name, kImageFile, kTagFile);
        if (appended) *appended = file;
    }
    return true;
}

std::string RestoreItemPath(RestoreTree& tree, TreeItem item, int* levels) {
    std::string path;
    int count = 0;
    std::string text;
    for (TreeItem at = item; at != kTreeRoot; at = tree.Parent(at)) {
        if (!tree.GetText(at, text)) break;
        ++count;
        // Ancestors go in front: SUB, then DATA\SUB, then C:\DATA\SUB. After a refused text the
        // result lacks its upper levels.
        path = path.empty() ? text : text + "\\" + path;
    }
    if (levels) *levels = count;
    return path;
}
