/*
 * Keeps ticks, pictures and the entries of settings.selections in step. ToggleCheck changes the
 * selection table first, then repaints the loaded items below and the parents above, because the
 * upward walk after an untick reads the table. Items added later get their picture from
 * ImageForPath, which works from the table alone. Children arrive in three steps:
 * BeginFillChildren copies what is needed out of the tree, ListDirectoryOf reads the directory
 * without touching tree or settings, and AddListedChildren inserts the result. A placeholder as
 * first child means the directory has not been listed yet.
 */
#include "ui/selection_rules.h"

#include <algorithm>
#include <cctype>

#include "frame/text_utils.h"
#include "platform/display_path.h"
#include "platform/file_system.h"
#include "platform/mount_points.h"
#include "platform/program_paths.h"
#include "platform/share_connection.h"
#include "platform/system_error.h"
#include "ui/tree_images.h"

namespace {

using Item = CheckTree::Item;

// "%s%s%s": a backslash only between two non-empty parts.
std::string JoinPath(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "\\" + second;
}

// A text shorter than the prefix never matches, since compare clamps the length to what is there;
// an empty prefix matches every text.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsIncluded(int image) { return image == kImageFolderIncluded || image == kImageFileIncluded; }

// An unchanged picture returns before the modified flag is set, so repainting an item with the
// picture it already has does not make the settings look edited. Null settings, as in restore
// mode, change the picture only.
void SetImageOf(CheckTree& tree, Item item, int image, SettingsFile* settings) {
    if (tree.Image(item) == image) return;
    tree.SetImage(item, image);
    if (settings) settings->modified = true;
}

// Visits a parent before its children, depth first, and reaches loaded items only. The visitor may
// change an item but must not delete it, because the item's children and next sibling are read
// after the visit.
template <typename Visit>
void ForEachBelow(const CheckTree& tree, Item item, const Visit& visit) {
    for (Item child = tree.FirstChild(item); child; child = tree.NextSibling(child)) {
        visit(child);
        ForEachBelow(tree, child, visit);
    }
}

void MarkItem(CheckTree& tree, Item item, SettingsFile* settings) {
    if (tree.Data(item) == kItemPseudo) return;  // never part of a ticked directory
    const int image = tree.Image(item);
    if (image == kImageFolder || image == kImageFolderPartial)
        SetImageOf(tree, item, kImageFolderIncluded, settings);
    else if (image == kImageFile)
        SetImageOf(tree, item, kImageFileIncluded, settings);
}

// Only the two included pictures are turned back; a partial folder keeps its picture here and is
// left to UnmarkUpwards.
void UnmarkItem(CheckTree& tree, Item item, SettingsFile* settings) {
    const int image = tree.Image(item);
    if (image == kImageFolderIncluded) SetImageOf(tree, item, kImageFolder, settings);
    else if (image == kImageFileIncluded) SetImageOf(tree, item, kImageFile, settings);
}

// Ticking a directory makes it the only selection of its loaded subtree.
void MarkDownwards(CheckTree& tree, Item item, SettingsFile* settings) {
    MarkItem(tree, item, settings);
    ForEachBelow(tree, item, [&](Item below) {
        MarkItem(tree, below, settings);
        if (!tree.Checked(below)) return;
        tree.SetChecked(below, false);
        // The selection of the item above now covers this one, so its own entry is dropped. With
        // C:\DATA\DOCS ticked, ticking C:\DATA leaves C:\DATA as the one entry of the two.
        if (settings) RemoveSelectionOfPath(*settings, ItemPathOf(tree, below, true, settings).path);
    });
}

// Turns plain ancestors into partial ones and stops at the first that is neither plain nor open: a
// partial or included folder already tells that something below it is selected.
void MarkUpwards(CheckTree& tree, Item item, SettingsFile* settings) {
    for (Item up = tree.Parent(item); up; up = tree.Parent(up)) {
        const int image = tree.Image(up);
        if (image != kImageFolder && image != kImageFolderOpen) return;
        SetImageOf(tree, up, kImageFolderPartial, settings);
    }
}

void UnmarkDownwards(CheckTree& tree, Item item, SettingsFile* settings) {
    UnmarkItem(tree, item, settings);
    ForEachBelow(tree, item, [&](Item below) { UnmarkItem(tree, below, settings); });
}

bool HoldsSelectionBelow(const SettingsFile& settings, const std::string& path) {
    // The backslash limits the match to real descendants: for C:\DATA the prefix is C:\DATA\, so
    // neither C:\DATA itself nor C:\DATAX counts. Stored paths are compared as they are and
    // therefore have to be upper-cased already.
    const std::string prefix = UpperCase(path) + "\\";
    for (const SelectionEntry& s : settings.selections)
        if (s.inUse && StartsWith(s.fullPath, prefix)) return true;
    return false;
}

// Goes up turning partial folders back to plain. With settings given, it stops at the first
// ancestor that still has a selection below it, because every folder higher up then has that same
// selection below it too.
void UnmarkUpwards(CheckTree& tree, Item item, SettingsFile* settings) {
    for (Item up = tree.Parent(item); up; up = tree.Parent(up)) {
        if (settings && HoldsSelectionBelow(*settings, ItemPathOf(tree, up, true, settings).path))
            return;
        if (tree.Image(up) != kImageFolderPartial) return;
        SetImageOf(tree, up, kImageFolder, settings);
    }
}

// Cuts the share path and the backslash after it: \\srv\data\docs with share path \\srv\data gives
// docs. The root itself gives an empty text, and the size check also keeps substr from starting
// past the end.
std::string RelativePathOf(const ItemPath& path) {
    if (path.path.size() <= path.sharePath.size()) return "";
    return path.path.substr(path.sharePath.size() + 1);
}

// Logs `format` ("... %s (%u, %s)") with `subject`, `code` and its message.
void LogProblem(LogFunction log, const char* format, const std::string& subject, int code) {
    if (!log) return;
    const std::string message = platform::ErrorMessage(static_cast<uint32_t>(code));
    log(format, subject.c_str(), static_cast<unsigned>(code), message.c_str());
}

void AddChild(CheckTree& tree, Item parent, const SettingsFile& settings,
              const std::string& parentPath, const std::string& name, bool isDirectory,
              const EntryMark& mark) {
    // A pseudo item gets no placeholder and is not of kind kItemDirectory, so BeginFillChildren
    // refuses it and its contents are never listed. It returns before the selections are looked
    // up, so it carries no tick either.
    if (mark.pseudo) {
        const Item child = tree.Append(parent, name, kImageFolder, kItemPseudo);
        tree.SetNote(child, "system, not backed up");
        return;
    }
    const ImageChoice choice = ImageForPath(settings, parentPath, name, isDirectory);
    Item child = tree.Append(parent, name, choice.image, isDirectory ? kItemDirectory : kItemFile);
    // The placeholder gives the directory something to expand before its contents are known;
    // BeginFillChildren replaces it on the first expansion.
    if (isDirectory) tree.Append(child, ".", kImageFolder, kItemPlaceholder);
    if (choice.isSelection) tree.SetChecked(child, true);
    // An item has one note, so a home folder that is also a mount point shows as the home folder
    // and not by its device.
    if (mark.home) tree.SetNote(child, "home folder");
    else if (!mark.device.empty()) tree.SetNote(child, mark.device);
}

std::string Lower(const std::string& text) {
    std::string lower = text;
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which a plain char holding a non-ASCII byte can be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Directories first; then by name without case, then with it, so that the
// order is the same on every listing.
bool ShownBefore(const platform::FileInfo& a, const platform::FileInfo& b) {
    const bool aDirectory = a.type == platform::EntryType::Directory;
    const bool bDirectory = b.type == platform::EntryType::Directory;
    if (aDirectory != bDirectory) return aDirectory;
    const std::string la = Lower(a.name), lb = Lower(b.name);
    // Names that differ only in case still get a fixed order: A.txt and a.txt are equal in lower
    // case, so the second comparison puts A.txt first. Without it std::sort could place them
    // either way.
    return la != lb ? la < lb : a.name < b.name;
}

// The kernel's own trees below the root, whatever is mounted on them.
bool IsPseudoName(const std::string& directory, const std::string& name) {
    static const char* const kNames[] = {"proc", "sys", "dev", "run"};
    if (directory != "/") return false;
    for (const char* pseudo : kNames)
        if (name == pseudo) return true;
    return false;
}

// Marks for the entries of a local directory; none for a share.
std::vector<EntryMark> MarksOf(const ListingRequest& request,
                               const std::vector<platform::FileInfo>& entries) {
    // Sized before the early return, so that even a share's listing has one blank mark per entry
    // and the indexes of marks and entries agree.
    std::vector<EntryMark> marks(entries.size());
    const std::string shown = platform::DisplayPathOf(request.path);
    if (shown.empty() || shown[0] != '/') return marks;
    const std::vector<platform::MountPoint> mounts = platform::ListMountPoints();
    const std::string home = platform::EnvironmentValue("HOME");
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != platform::EntryType::Directory) continue;
        // The root is replaced by an empty text so that an entry home becomes /home and not
        // //home, which would match neither a mount directory nor HOME.
        const std::string native = (shown == "/" ? "" : shown) + "/" + entries[i].name;
        marks[i].pseudo = IsPseudoName(shown, entries[i].name);
        // There is no early exit: when several mounts share a directory the last device in the
        // list is kept, while a pseudo mark, once set by name or by mount, stays.
        for (const platform::MountPoint& mount : mounts) {
            if (mount.directory != native) continue;
            if (mount.pseudo) marks[i].pseudo = true;
            else marks[i].device = mount.device;
        }
        marks[i].home = !home.empty() && native == home;
    }
    return marks;
}

}  // namespace

ImageChoice ImageForPath(const SettingsFile& settings, const std::string& parentPath,
                         const std::string& name, bool isDirectory) {
    // Both sides are upper-cased, so case makes no difference. Take the selection C:\DATA\DOCS:
    // the folder C:\DATA becomes partial, C:\DATA\DOCS is the selection itself, and
    // C:\DATA\DOCS\A.TXT is included through it.
    const std::string path = UpperCase(JoinPath(parentPath, name));
    ImageChoice choice;
    choice.image = isDirectory ? kImageFolder : kImageFile;
    const int included = isDirectory ? kImageFolderIncluded : kImageFileIncluded;
    for (const SelectionEntry& s : settings.selections) {
        if (!s.inUse) continue;
        const std::string selection = UpperCase(s.fullPath);
        // An exact match settles both picture and tick, whatever the other entries say, so the
        // search ends here.
        if (selection == path) return ImageChoice{included, true};
        // Only the beginning of the text is compared: C:\DATAX marks C:\DATA.
        if (isDirectory && StartsWith(selection, path)) choice.image = kImageFolderPartial;
        // The added backslash keeps a selection of C:\DATA from including C:\DATA2.
        if (StartsWith(path, selection + "\\")) choice.image = included;
    }
    return choice;
}

ItemPath ItemPathOf(const CheckTree& tree, Item item, bool rootIncluded,
                    const SettingsFile* settings) {
    ItemPath result;
    // Climbs from the item to the root, putting each text in front of what was collected so far.
    // On the first round the collected path is empty, and JoinPath then adds no trailing
    // backslash.
    for (Item at = item; at; at = tree.Parent(at)) {
        const std::string text = tree.Text(at);
        const bool isRoot = tree.Parent(at) == nullptr;
        if (isRoot && !rootIncluded) {
            result.sharePath = text;
            break;
        }
        result.path = JoinPath(text, result.path);
        if (isRoot && settings) {
            for (const DriveEntry& drive : settings->drives) {
                // The comparison ignores case, but the table's spelling of the share path is what
                // gets returned. A root found in no drive entry leaves share path, user and
                // password empty.
                if (!EqualNoCase(drive.sharePath, text)) continue;
                result.sharePath = drive.sharePath;
                result.user = drive.user;
                result.password = drive.password;
            }
        }
    }
    return result;
}

// Both picture and path are read before anything changes, because the old picture decides which
// case applies. In restore mode model is null, which is how the helpers know to leave the settings
// alone.
void ToggleCheck(CheckTree& tree, Item item, bool restoreMode, SettingsFile* settings) {
    SettingsFile* model = restoreMode ? nullptr : settings;
    const bool ticked = tree.Checked(item);
    const int image = tree.Image(item);
    const ItemPath path = ItemPathOf(tree, item, !restoreMode, model);
    if (ticked) {
        if (IsIncluded(image)) {
            // Already included through a ticked directory above it.
            tree.SetChecked(item, false);
            return;
        }
        if (model) {
            // Adding comes before any repainting, so a refused selection leaves all pictures as
            // they were. The share path, the full path and the part below the share go in
            // together.
            if (!model->AddSelection(-1, &path.sharePath, &path.path, RelativePathOf(path))) {
                // Refused (and logged): a tick would promise a selection
                // that is never saved.
                tree.SetChecked(item, false);
                return;
            }
            model->modified = true;
        }
        MarkDownwards(tree, item, model);
        MarkUpwards(tree, item, model);
        return;
    }
    // An unticked item that does not show as included has nothing to take back, neither pictures
    // nor a selection.
    if (!IsIncluded(image)) return;
    // This has to come before UnmarkUpwards: while the entry is still in use, HoldsSelectionBelow
    // finds it for every parent and their partial pictures would stay.
    if (model) RemoveSelectionOfPath(*model, path.path);
    UnmarkDownwards(tree, item, model);
    UnmarkUpwards(tree, item, model);
}

// The entry stays in the table and is only marked unused, so the other entries keep their places.
// At most one entry is cleared per call, and stored paths must be upper-cased to match.
bool RemoveSelectionOfPath(SettingsFile& settings, const std::string& path) {
    const std::string wanted = UpperCase(path);
    for (SelectionEntry& s : settings.selections) {
        if (s.inUse && s.fullPath == wanted) {
            s.inUse = false;
            settings.modified = true;
            return true;
        }
    }
    return false;
}

void RebuildSelectionTree(CheckTree& tree, const SettingsFile& settings) {
    tree.DeleteAll();
    for (const DriveEntry& drive : settings.drives) {
        if (!drive.inUse) continue;
        // With an empty name the joined path is the share path alone, so the root gets its own
        // picture: partial when something below it is selected, included when the drive itself is.
        const ImageChoice choice = ImageForPath(settings, drive.sharePath, "", true);
        Item root = tree.Append(nullptr, drive.sharePath, choice.image, kItemDirectory);
        tree.Append(root, ".", kImageFolder, kItemPlaceholder);
        if (choice.isSelection) tree.SetChecked(root, true);
    }
}

bool BeginFillChildren(CheckTree& tree, Item item, const SettingsFile& settings,
                       ListingRequest& request) {
    // A directory without children passes as well, so one that turned out empty or could not be
    // opened is read again at the next attempt.
    if (!item || tree.Data(item) != kItemDirectory) return false;
    if (Item first = tree.FirstChild(item)) {
        if (tree.Data(first) != kItemPlaceholder) return false;  // listed already
        tree.Delete(first);
    }
    const ItemPath path = ItemPathOf(tree, item, true, &settings);
    // The request holds copies only, so later edits of the tree or the drive table cannot disturb
    // a listing running on another thread. The values follow the member order of ListingRequest.
    request = ListingRequest{path.path, path.sharePath, path.user, path.password};
    return true;
}

// Failures are logged and do not end the function early: after a failed connection the directory
// is still tried, and the disconnect is reached whether or not it opened.
ListingResult ListDirectoryOf(const ListingRequest& request, LogFunction log) {
    ListingResult result;
    const bool connect = !request.user.empty();
    if (connect) {
        const int error = platform::ConnectShare(request.sharePath, request.user, request.password);
        if (error != 0)
            LogProblem(log, "Problem connecting to %s (%u, %s)", request.sharePath, error);
    }
    platform::DirectoryListing listing;
    if (const int error = listing.Open(request.path); error == 0) {
        result.listed = true;
        platform::FileInfo entry;
        while (listing.Next(entry)) result.entries.push_back(entry);
        // Next returns false at the end as well as on failure, so the error code tells the two
        // apart; it is read before Close. Entries received before a failure are kept and listed
        // stays true.
        const int listError = listing.Error();
        listing.Close();
        if (listError != 0) LogProblem(log, "Problem listing %s (%u, %s)", request.path, listError);
        result.marks = MarksOf(request, result.entries);
    } else {
        LogProblem(log, "Problem listing %s (%u, %s)", request.path, error);
    }
    if (connect) {
        const int error = platform::CancelShareConnection(request.sharePath, true);
        if (error != 0)
            LogProblem(log, "Problem disconnecting from %s (%u, %s)", request.sharePath, error);
    }
    return result;
}

// Expects the placeholder to be gone already, since existing children are neither removed nor
// compared with the new ones.
void AddListedChildren(CheckTree& tree, Item item, const SettingsFile& settings,
                       const ListingRequest& request, const ListingResult& result) {
    // Indexes are sorted instead of the entries, because marks belong to entries by position and
    // would no longer fit after a reordering. Entries without a name or with failed information
    // are left out.
    std::vector<size_t> order;
    for (size_t i = 0; i < result.entries.size(); ++i)
        if (!result.entries[i].name.empty() && result.entries[i].infoError == 0) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ShownBefore(result.entries[a], result.entries[b]);
    });
    for (size_t i : order) {
        const platform::FileInfo& e = result.entries[i];
        const EntryMark mark = i < result.marks.size() ? result.marks[i] : EntryMark{};
        AddChild(tree, item, settings, request.path, e.name, e.type == platform::EntryType::Directory,
                 mark);
    }
}

void FillChildren(CheckTree& tree, Item item, const SettingsFile& settings, LogFunction log) {
    ListingRequest request;
    if (!BeginFillChildren(tree, item, settings, request)) return;
    AddListedChildren(tree, item, settings, request, ListDirectoryOf(request, log));
}
