/*
 * Walks the restore tree through CheckTree to apply its rules for ticking and loading. For an
 * expanded item, TakePlaceholderForLoading decides whether files must be read, and
 * MarkLoadedChildrenIncluded brings the pictures of loaded children in line with a ticked parent.
 * BuildRestoreSelections turns the ticks into path entries.
 */
#include "ui/restore_tree_rules.h"

#include <string>

#include "ui/selection_rules.h"
#include "ui/tree_images.h"

namespace {

using Item = CheckTree::Item;

// The entry of one ticked item: "%s%s%s%s" of the root's text, a backslash
// when there is a path below it, that path, and a backslash for an item with
// children.
std::string SelectionOf(const CheckTree& tree, Item item) {
    const ItemPath below = ItemPathOf(tree, item, false, nullptr);
    std::string entry = below.sharePath;
    if (!below.path.empty()) entry += "\\" + below.path;
    // A root "C:" with the path "DATA" and children becomes "C:\DATA\"; with no path below it
    // becomes "C:\".
    if (tree.FirstChild(item)) entry += "\\";
    return entry;
}

void AddTickedBelow(const CheckTree& tree, Item parent, StringList& selections) {
    for (Item item = tree.FirstChild(parent); item; item = tree.NextSibling(item)) {
        AddTickedBelow(tree, item, selections);
        if (tree.Checked(item)) selections.Add(SelectionOf(tree, item));
    }
}

}  // namespace

void BuildRestoreSelections(const CheckTree& tree, StringList& selections) {
    selections.Clear();
    AddTickedBelow(tree, nullptr, selections);
}

bool TakePlaceholderForLoading(CheckTree& tree, Item item) {
    for (Item child = tree.FirstChild(item); child; child = tree.NextSibling(child)) {
        const int tag = tree.Data(child);
        if (tag == kRestoreTagFile) return false;
        if (tag == kRestoreTagPlaceholder) {
            // The deleted child must not be used again, so the walk ends here instead of asking
            // for its next sibling.
            tree.Delete(child);
            return true;
        }
    }
    return true;
}

void MarkLoadedChildrenIncluded(CheckTree& tree, Item item) {
    if (tree.Image(item) != kImageFolderIncluded) return;
    for (Item child = tree.FirstChild(item); child; child = tree.NextSibling(child)) {
        const int image = tree.Image(child);
        // Children with other pictures keep them.
        if (image == kImageFolder) tree.SetImage(child, kImageFolderIncluded);
        else if (image == kImageFile) tree.SetImage(child, kImageFileIncluded);
    }
}
