#include "ui/selection_rules.h"

#include "frame/text_utils.h"
#include "platform/file_system.h"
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

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsIncluded(int image) { return image == kImageFolderIncluded || image == kImageFileIncluded; }

void SetImageOf(CheckTree& tree, Item item, int image, SettingsFile* settings) {
    if (tree.Image(item) == image) return;
    tree.SetImage(item, image);
    if (settings) settings->modified = true;
}

template <typename Visit>
void ForEachBelow(const CheckTree& tree, Item item, const Visit& visit) {
    for (Item child = tree.FirstChild(item); child; child = tree.NextSibling(child)) {
        visit(child);
        ForEachBelow(tree, child, visit);
    }
}

void MarkItem(CheckTree& tree, Item item, SettingsFile* settings) {
    const int image = tree.Image(item);
    if (image == kImageFolder || image == kImageFolderPartial)
        SetImageOf(tree, item, kImageFolderIncluded, settings);
    else if (image == kImageFile)
        SetImageOf(tree, item, kImageFileIncluded, settings);
}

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
        if (settings) RemoveSelectionOfPath(*settings, ItemPathOf(tree, below, true, settings).path);
    });
}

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
    const std::string prefix = UpperCase(path) + "\\";
    for (const SelectionEntry& s : settings.selections)
        if (s.inUse && StartsWith(s.fullPath, prefix)) return true;
    return false;
}

void UnmarkUpwards(CheckTree& tree, Item item, SettingsFile* settings) {
    for (Item up = tree.Parent(item); up; up = tree.Parent(up)) {
        if (settings && HoldsSelectionBelow(*settings, ItemPathOf(tree, up, true, settings).path))
            return;
        if (tree.Image(up) != kImageFolderPartial) return;
        SetImageOf(tree, up, kImageFolder, settings);
    }
}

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
              const std::string& parentPath, const std::string& name, bool isDirectory) {
    const ImageChoice choice = ImageForPath(settings, parentPath, name, isDirectory);
    Item child = tree.Append(parent, name, choice.image, isDirectory ? kItemDirectory : kItemFile);
    if (isDirectory) tree.Append(child, ".", kImageFolder, kItemPlaceholder);
    if (choice.isSelection) tree.SetChecked(child, true);
}

}  // namespace

ImageChoice ImageForPath(const SettingsFile& settings, const std::string& parentPath,
                         const std::string& name, bool isDirectory) {
    const std::string path = UpperCase(JoinPath(parentPath, name));
    ImageChoice choice;
    choice.image = isDirectory ? kImageFolder : kImageFile;
    const int included = isDirectory ? kImageFolderIncluded : kImageFileIncluded;
    for (const SelectionEntry& s : settings.selections) {
        if (!s.inUse) continue;
        const std::string selection = UpperCase(s.fullPath);
        if (selection == path) return ImageChoice{included, true};
        // Only the beginning of the text is compared: C:\DATAX marks C:\DATA.
        if (isDirectory && StartsWith(selection, path)) choice.image = kImageFolderPartial;
        if (StartsWith(path, selection + "\\")) choice.image = included;
    }
    return choice;
}

ItemPath ItemPathOf(const CheckTree& tree, Item item, bool rootIncluded,
                    const SettingsFile* settings) {
    ItemPath result;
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
                if (!EqualNoCase(drive.sharePath, text)) continue;
                result.sharePath = drive.sharePath;
                result.user = drive.user;
                result.password = drive.password;
            }
        }
    }
    return result;
}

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
    if (!IsIncluded(image)) return;
    if (model) RemoveSelectionOfPath(*model, path.path);
    UnmarkDownwards(tree, item, model);
    UnmarkUpwards(tree, item, model);
}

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
        const ImageChoice choice = ImageForPath(settings, drive.sharePath, "", true);
        Item root = tree.Append(nullptr, drive.sharePath, choice.image, kItemDirectory);
        tree.Append(root, ".", kImageFolder, kItemPlaceholder);
        if (choice.isSelection) tree.SetChecked(root, true);
    }
}

bool BeginFillChildren(CheckTree& tree, Item item, const SettingsFile& settings,
                       ListingRequest& request) {
    if (!item || tree.Data(item) != kItemDirectory) return false;
    if (Item first = tree.FirstChild(item)) {
        if (tree.Data(first) != kItemPlaceholder) return false;  // listed already
        tree.Delete(first);
    }
    const ItemPath path = ItemPathOf(tree, item, true, &settings);
    request = ListingRequest{path.path, path.sharePath, path.user, path.password};
    return true;
}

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
        const int listError = listing.Error();
        listing.Close();
        if (listError != 0) LogProblem(log, "Problem listing %s (%u, %s)", request.path, listError);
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

void AddListedChildren(CheckTree& tree, Item item, const SettingsFile& settings,
                       const ListingRequest& request, const ListingResult& result) {
    const auto shown = [](const platform::FileInfo& e) { return !e.name.empty() && e.infoError == 0; };
    for (const platform::FileInfo& e : result.entries)
        if (e.type == platform::EntryType::Directory && shown(e))
            AddChild(tree, item, settings, request.path, e.name, true);
    for (const platform::FileInfo& e : result.entries)
        if (e.type != platform::EntryType::Directory && shown(e))
            AddChild(tree, item, settings, request.path, e.name, false);
}

void FillChildren(CheckTree& tree, Item item, const SettingsFile& settings, LogFunction log) {
    ListingRequest request;
    if (!BeginFillChildren(tree, item, settings, request)) return;
    AddListedChildren(tree, item, settings, request, ListDirectoryOf(request, log));
}
