// The restore tree's items for the stored paths of a catalog: a root item per
// drive or share, a directory item per directory, a file item per catalog row.
#pragma once

#include <string>

#include "engine/set/restore_tree.h"

// Adds the path `root`\`directoryPart` to the tree, making the missing root
// and directory items. In placeholder mode, puts the placeholder "?" under
// the item reached when it has no child yet; otherwise appends a file item
// `name` under it, even when one with that text exists (one per version).
// Returns false only when the tree refuses to give an item's text. The file
// item appended is given in `appended` when asked for.
bool AddCatalogPath(RestoreTree& tree, const std::string& root, const std::string& directoryPart,
                    const std::string& name, bool placeholderMode, TreeItem* appended = nullptr);

// The first child of `parent` whose text is `text` (exact comparison), or a
// new directory item with that text appended under `parent`. Returns
// `parent` itself when the tree refuses to give a child's text.
TreeItem FindOrAddChild(RestoreTree& tree, TreeItem parent, const std::string& text);

// The stored path of `item`: its text and its ancestors' up to its root item,
// joined with backslashes ("C:\DATA\SUB"). `levels` (when given) receives the
// number of items walked. The walk stops early at a text the tree refuses.
std::string RestoreItemPath(RestoreTree& tree, TreeItem item, int* levels = nullptr);
