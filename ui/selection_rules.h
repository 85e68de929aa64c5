// The rules of the selections tree (and, in restore mode, of the restore
// tree): which picture an item shows, how a click on its check box changes
// the ticks, the pictures and the current job's selections, and how a
// directory's children are listed. Written against CheckTree, without Qt.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "config/settings_file.h"
#include "platform/file_system.h"
#include "ui/check_tree.h"

struct ImageChoice {
    int image = 0;
    bool isSelection = false;  // the path itself is a selection of the job
};

// The picture of the item `name` below `parentPath` (an empty name: the
// parent path itself), from the in-use selections of the current job.
ImageChoice ImageForPath(const SettingsFile& settings, const std::string& parentPath,
                         const std::string& name, bool isDirectory);

struct ItemPath {
    std::string path;  // the texts from the root (or below it) down to the item
    std::string sharePath;
    std::string user;
    std::string password;
};

// The item's path. With the root included, the drive table of `settings`
// (may be null) gives the drive's share path, user and password; without it,
// the root's text is the share path and the path starts below it.
ItemPath ItemPathOf(const CheckTree& tree, CheckTree::Item item, bool rootIncluded,
                    const SettingsFile* settings);

// Applies a click on the item's check box, after the tree flipped the box.
// Outside restore mode the current job's selections follow the ticks and
// every picture change sets the modified flag; in restore mode `settings`
// may be null and is never touched.
void ToggleCheck(CheckTree& tree, CheckTree::Item item, bool restoreMode, SettingsFile* settings);

// Clears the in-use selection of the current job whose full path is `path`
// (upper-cased) and sets the modified flag. False when there is none.
bool RemoveSelectionOfPath(SettingsFile& settings, const std::string& path);

// Empties the tree and adds one root per in-use drive, each with the
// placeholder child, ticked when the drive itself is a selection.
void RebuildSelectionTree(CheckTree& tree, const SettingsFile& settings);

// What listing an item's directory needs, taken on the user-interface
// thread so that the listing itself can run on another.
struct ListingRequest {
    std::string path;  // the item's full path, root included
    std::string sharePath;
    std::string user;
    std::string password;
};
// What a listing knows of a directory entry beyond its own information.
struct EntryMark {
    bool pseudo = false;  // a pseudo file system (/proc, /sys, /dev, /run, ...)
    std::string device;   // the device mounted there, when it is a mount point
    bool home = false;    // the user's home folder
};
struct ListingResult {
    bool listed = false;  // false: the directory could not be opened
    std::vector<platform::FileInfo> entries;
    std::vector<EntryMark> marks;  // one per entry
};

// Starts filling `item`: false for a file, a placeholder or an item listed
// already; otherwise removes the placeholder and fills `request`.
bool BeginFillChildren(CheckTree& tree, CheckTree::Item item, const SettingsFile& settings,
                       ListingRequest& request);
// Lists the request's directory and marks its entries; a drive with a user
// is connected for the listing and disconnected after it; failures go to
// `log`. Any thread.
ListingResult ListDirectoryOf(const ListingRequest& request, LogFunction log);
// Adds the listed entries under `item`, directories first, then files, each
// sorted by name as a file manager does (without case first). Pseudo file
// systems come as kItemPseudo items, mount points and the home folder with
// a note. A directory that could not be listed gets no children, so that
// the next expansion lists it again.
void AddListedChildren(CheckTree& tree, CheckTree::Item item, const SettingsFile& settings,
                       const ListingRequest& request, const ListingResult& result);

// The three above in a row, on the calling thread.
void FillChildren(CheckTree& tree, CheckTree::Item item, const SettingsFile& settings,
                  LogFunction log);
