#include "engine/set/catalog_browsing.h"

#include <algorithm>

#include "engine/set/catalog_reader.h"
#include "engine/set/catalog_tree.h"
#include "engine/set/path_history.h"
#include "engine/set/stored_path_parts.h"
#include "platform/stored_path.h"

namespace {

struct PathParts {
    std::string root, directoryPart, name;
    int depth = 0;
    bool directory = false;  // a directory row: shown as the directory it is
};

PathParts SplitRow(const CatalogRecord& row) {
    PathParts parts;
    SplitStoredPath(row.file, parts.root, parts.directoryPart, parts.name, parts.depth);
    parts.directory = IsDirectoryRow(row) && !parts.name.empty();
    return parts;
}

// Directories are added once per change of (root, directory part), which in
// key order is once per directory; files directly in a root come with them.
void AddTopLevelRow(RestoreTree& tree, const PathParts& parts, PathParts& last, const ItemDetails& details) {
    if (parts.directory) {
        // Its item is made here, empty or not; expanding adds its files.
        const std::string path =
            parts.directoryPart.empty() ? parts.name : parts.directoryPart + "\\" + parts.name;
        AddCatalogPath(tree, parts.root, path, "", true);
        return;
    }
    if (parts.root != last.root || parts.directoryPart != last.directoryPart) {
        last = parts;
        if (!AddCatalogPath(tree, parts.root, parts.directoryPart, parts.name, true)) return;
    }
    TreeItem file = kTreeRoot;
    if (parts.depth == 0 && AddCatalogPath(tree, parts.root, parts.directoryPart, parts.name, false, &file))
        tree.SetDetails(file, details);
}

// Items are unique per parent by exact text, so the files of an expanded item
// are those whose directory matches its path exactly: "Data" and "DATA" are
// two items, and expanding one must not add the other's files.
void AddExpandedRow(RestoreTree& tree, const PathParts& parts, const std::string& prefix,
                    const ItemDetails& details) {
    if (parts.directory) return;
    TreeItem file = kTreeRoot;
    if (platform::SameStoredPath(parts.root + "\\" + parts.directoryPart, prefix) &&
        AddCatalogPath(tree, parts.root, parts.directoryPart, parts.name, false, &file))
        tree.SetDetails(file, details);
}

// The row a path shows as of the cut-off, or null when it did not exist
// then. A directory is there unless it was recorded gone: its rows change
// with what it holds, and its files are chosen on their own.
const CatalogRecord* ShownRow(const std::vector<CatalogRecord>& rows, const std::vector<Deletion>& deletions,
                              uint64_t cutOff) {
    if (const CatalogRecord* chosen = VersionAsOf(rows, deletions, cutOff)) return chosen;
    if (!IsDirectoryRow(rows.back())) return nullptr;
    const bool storedBefore = std::any_of(rows.begin(), rows.end(),
                                          [&](const CatalogRecord& row) { return row.modifyDate <= cutOff; });
    if (storedBefore || DeletedAsOf(deletions, rows.front().backupDate, cutOff)) return nullptr;
    return &rows.front();
}

}  // namespace

bool FillCatalogTree(LogFunction log, const std::string& catalogPath, RestoreTree& tree,
                     TextSink* status, TreeItem item, bool topLevel, const BrowseOptions& options) {
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) {
        ReportCatalogOpenFailure(log, status, catalogPath, catalog.Error());
        return false;
    }
    std::string prefix;
    if (item == kTreeRoot) tree.DeleteAll();
    else prefix = RestoreItemPath(tree, item);

    DeletionReader deletions;
    if (!deletions.Open(catalogPath) && log)
        log("Problem reading the extra table of %s (%s); deleted files are shown", catalogPath.c_str(),
            deletions.Error().c_str());
    if (topLevel && options.span) *options.span = CatalogSpan{};
    PathParts last;
    ForEachPath(catalog, prefix, [&](const std::vector<CatalogRecord>& rows) {
        if (topLevel && options.span)
            for (const CatalogRecord& row : rows) {
                CatalogSpan& span = *options.span;
                span.firstStored = span.rows == 0 ? row.backupDate : std::min(span.firstStored, row.backupDate);
                span.lastStored = std::max(span.lastStored, row.backupDate);
                ++span.rows;
            }
        const CatalogRecord* shown = ShownRow(rows, deletions.Find(rows.front().file), options.cutOffUtc);
        if (!shown) return true;
        const ItemDetails details{shown->fileSize, shown->modifyDate, shown->backupDate,
                                  static_cast<int>(rows.size()), IsLinkRow(*shown)};
        const PathParts parts = SplitRow(*shown);
        if (topLevel) AddTopLevelRow(tree, parts, last, details);
        else AddExpandedRow(tree, parts, prefix, details);
        return true;
    });
    if (catalog.Failed()) {
        // The tree shows what could be read; the status says it is not all.
        const std::string message = "Problem reading catalog file (" + catalogPath + ", " + catalog.Error() +
                                    "): the catalog is damaged";
        if (status) status->SetText(message);
        if (log) log("%s", message.c_str());
    }
    catalog.Close();
    return true;
}
