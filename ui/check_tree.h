// The tree that the check-box rules of the selections and restore trees work
// on: items with a text, a picture, a check box and a number. The window
// adapts its tree widget to it; tests use a tree in memory. No Qt here.
#pragma once

#include <string>

// Item numbers.
inline constexpr int kItemDirectory = 0;  // a drive (root item) or a directory
inline constexpr int kItemFile = 1;
inline constexpr int kItemPlaceholder = 9;  // "." under a directory not yet listed
// A directory of a pseudo file system (/proc, /sys, ...): shown, never
// listed, and left out when a directory above it is ticked.
inline constexpr int kItemPseudo = 2;

class CheckTree {
public:
    using Item = void*;  // null for none

    virtual ~CheckTree() = default;

    virtual Item Parent(Item item) const = 0;
    // The first root item when `item` is null.
    virtual Item FirstChild(Item item) const = 0;
    virtual Item NextSibling(Item item) const = 0;

    virtual std::string Text(Item item) const = 0;
    virtual int Image(Item item) const = 0;
    virtual void SetImage(Item item, int image) = 0;
    virtual bool Checked(Item item) const = 0;
    // Sets the check box without running the rules.
    virtual void SetChecked(Item item, bool checked) = 0;
    virtual int Data(Item item) const = 0;

    // Appends a child (a root item when `parent` is null) and returns it.
    // `text` is the stored name (a root: "C:", "\\SERVER\SHARE"); how it
    // is shown is the tree's business.
    virtual Item Append(Item parent, const std::string& text, int image, int data) = 0;
    // A word shown beside the item's name ("home folder", a device); the
    // name itself, which paths are built from, stays.
    virtual void SetNote(Item item, const std::string& note) { (void)item, (void)note; }
    // Marks the item as left out by the job's exclude rules (shown greyed,
    // `why` beside it: "Excluded by rule 'node_modules/'"); an empty `why`
    // clears the mark.
    virtual void SetExcluded(Item item, const std::string& why) { (void)item, (void)why; }
    // Deletes the item and everything under it.
    virtual void Delete(Item item) = 0;
    virtual void DeleteAll() = 0;
};
