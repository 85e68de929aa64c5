/*
 * Walks the selections tree depth first and gives the items their exclusion reason or clears it.
 * Three things travel down the recursion: the stored path, the selection the rules are matched
 * against, and the reason inherited from above.
 */
#include "ui/exclude_marks.h"

#include <string>

#include "engine/backup/exclude_rules.h"
#include "engine/set/backup_set_names.h"

namespace {

using Item = CheckTree::Item;

// `parentPath` is the stored path of `parent`, `selection` the source its
// walk would start from, `parentWhy` why `parent` is left out ("" if not).
void MarkChildren(CheckTree& tree, Item parent, const std::string& parentPath, const std::string& selection,
                  const std::string& parentWhy, const ExcludeRules& rules) {
    for (Item child = tree.FirstChild(parent); child; child = tree.NextSibling(child)) {
        const int data = tree.Data(child);
        // A placeholder stands for no real path, so it is neither matched nor marked.
        if (data == kItemPlaceholder) continue;
        const std::string path = JoinStoredPath(parentPath, tree.Text(child));
        std::string source = selection;
        std::string why = parentWhy;
        // A ticked item starts afresh: it becomes the source for what lies below, and a reason
        // from above ends here.
        if (tree.Checked(child)) {
            source = path;
            // An inherited reason is kept without matching again, so a ! rule cannot take back an
            // item below an excluded directory.
            why.clear();
        } else if (why.empty()) {
            if (const std::string* rule = rules.ExcludingStoredPath(path, selection, data != kItemFile))
                why = "Excluded by rule '" + *rule + "'";
        }
        tree.SetExcluded(child, why);
        MarkChildren(tree, child, path, source, why, rules);
    }
}

}  // namespace

void MarkExcludedItems(CheckTree& tree, const SettingsFile::Excludes& excludes) {
    ExcludeRules rules;
    for (const std::string& pattern : excludes.patterns) {
        std::string why;
        rules.Add(pattern, why);
    }
    for (Item root = tree.FirstChild(nullptr); root; root = tree.NextSibling(root)) {
        const std::string path = tree.Text(root);
        tree.SetExcluded(root, "");
        MarkChildren(tree, root, path, path, "", rules);
    }
}
