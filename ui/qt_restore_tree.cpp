/*
 * Gives catalog browsing an item's stored name through the shared check tree, and ties both sides
 * to the same tag values at compile time.
 */
#include "ui/qt_restore_tree.h"

#include "ui/restore_tree_rules.h"

static_assert(kRestoreTagFolder == kTagFolder && kRestoreTagFile == kTagFile &&
                  kRestoreTagPlaceholder == kTagPlaceholder,
              "the restore tree's rules read the tags that catalog browsing writes");

namespace {

constexpr size_t kLongestText = 259;

}  // namespace

bool QtRestoreTree::GetText(TreeItem item, std::string& text) {
    std::string shown = tree_.Text(item);
    // Counts bytes; a refusal leaves `text` untouched.
    if (shown.size() > kLongestText) return false;
    text = std::move(shown);
    return true;
}
