// The restore tree's own rules, written against the CheckTree of its widget:
// which ticked items become the restore selections, when an expanded item
// still needs its files read from the catalog, and the pictures of files
// loaded below a ticked directory. No Qt. User-interface thread only.
#pragma once

#include "frame/string_list.h"
#include "ui/check_tree.h"

// The tags that catalog browsing gives its items.
inline constexpr int kRestoreTagFolder = 0;
inline constexpr int kRestoreTagFile = 1;
inline constexpr int kRestoreTagPlaceholder = 99;

// Empties `selections`, then appends one entry per ticked item, depth first
// and children before their parent: the item's stored path ("C:\DATA\A.TXT"),
// with a trailing backslash when the item has children ("C:\DATA\", "C:\").
void BuildRestoreSelections(const CheckTree& tree, StringList& selections);

// Whether the item just expanded still needs its files: false when a file
// child shows them loaded; otherwise true, after deleting the placeholder
// child if there is one.
bool TakePlaceholderForLoading(CheckTree& tree, CheckTree::Item item);

// When `item` is ticked or lies inside a ticked directory, gives its
// children the included pictures, as ticking it would have.
void MarkLoadedChildrenIncluded(CheckTree& tree, CheckTree::Item item);
