#include "engine/set/catalog_browsing.h"

#include "engine/set/catalog_reader.h"
#include "engine/set/catalog_tree.h"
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
void AddTopLevelRow(RestoreTree& tree, const PathParts& parts, PathParts& last) {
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
    if (parts.depth == 0) AddCatalogPath(tree, parts.root, parts.directoryPart, parts.name, false);
}

// Items are unique per parent by exact text, so the files of an expanded item
// are those whose directory matches its path exactly: "Data" and "DATA" are
// two items, and expanding one must not add the other's files.
void AddExpandedRow(RestoreTree& tree, const PathParts& parts, const std::string& prefix) {
    if (parts.directory) return;
    if (platform::SameStoredPath(parts.root + "\\" + parts.directoryPart, prefix))
        AddCatalogPath(tree, parts.root, parts.directoryPart, parts.name, false);
}

}  // namespace

bool FillCatalogTree(LogFunction log, const std::string& catalogPath, RestoreTree& tree,
                     TextSink* status, TreeItem item, bool topLevel) {
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) {
        ReportCatalogOpenFailure(log, status, catalogPath, catalog.Error());
        return false;
    }
    std::string prefix;
    if (item == kTreeRoot) tree.DeleteAll();
    else prefix = RestoreItemPath(tree, item);

    PathParts last;
    CatalogRecord row;
    for (bool more = catalog.Seek(prefix, row); more; more = catalog.Next(row)) {
        const PathParts parts = SplitRow(row);
        if (topLevel) AddTopLevelRow(tree, parts, last);
        else AddExpandedRow(tree, parts, prefix);
    }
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
