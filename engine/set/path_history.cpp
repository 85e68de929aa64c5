/*
 * Reads a catalog path by path and builds on that the choice of a version and the history of one
 * file. ForEachPath collects the rows under one key, sorts them out by path and hands each path's
 * rows to a callback. HistoryOf uses it to pick one path and then merges in the deletions by time.
 */
#include "engine/set/path_history.h"

#include <algorithm>

#include "frame/text_utils.h"
#include "platform/stored_path.h"

const CatalogRecord* VersionAsOf(const std::vector<CatalogRecord>& rows, const std::vector<Deletion>& deletions,
                                 uint64_t cutOffUtc) {
    const CatalogRecord* best = nullptr;
    // The highest RecId wins, not the latest modification; ">=" lets the later of equal ids win.
    // With a cut-off of 200, RecId 3 modified at 100 is chosen over RecId 5 modified at 300. The
    // result points into rows and lives no longer than they do.
    for (const CatalogRecord& row : rows)
        if (row.modifyDate <= cutOffUtc && (!best || row.recId >= best->recId)) best = &row;
    if (best && DeletedAsOf(deletions, best->backupDate, cutOffUtc)) return nullptr;
    return best;
}

bool ForEachPath(CatalogReader& catalog, const std::string& prefix,
                 const std::function<bool(const std::vector<CatalogRecord>& rows)>& each) {
    const size_t keyLength = static_cast<size_t>(std::max(catalog.KeyLength(), 1));
    // Rows of different paths with the same key may come interleaved, so none is handed on until
    // the key changes.
    std::vector<std::vector<CatalogRecord>> group;  // the paths of one key
    std::string groupKey;
    const auto flush = [&] {
        for (const std::vector<CatalogRecord>& rows : group)
            if (!each(rows)) return false;
        group.clear();
        return true;
    };
    CatalogRecord row;
    for (bool more = catalog.Seek(prefix, row); more; more = catalog.Next(row)) {
        if (!StartsWithNoCase(row.file, prefix)) {
            // Past the prefix, unless it is longer than the key and rows of
            // its key are still coming.
            if (prefix.size() < keyLength || !EqualNoCase(row.file.substr(0, keyLength), prefix.substr(0, keyLength)))
                break;
            continue;
        }
        if (!group.empty() && !EqualNoCase(row.file.substr(0, keyLength), groupKey)) {
            // A callback that stops the walk is no error, so the result depends on the reader
            // alone.
            if (!flush()) return !catalog.Failed();
        }
        if (group.empty()) groupKey = row.file.substr(0, keyLength);
        auto same = std::find_if(group.begin(), group.end(), [&](const std::vector<CatalogRecord>& rows) {
            return platform::SameStoredPath(rows.front().file, row.file);
        });
        if (same == group.end()) group.push_back({row});
        else same->push_back(row);
    }
    // After a failed read the last group may lack rows, so it is dropped; earlier groups have
    // already been handed on.
    if (!catalog.Failed()) flush();
    return !catalog.Failed();
}

bool HistoryOf(const std::string& catalogPath, const std::string& file, std::vector<HistoryEntry>& out,
               std::string& error) {
    out.clear();
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) return error = catalog.Error(), false;
    const bool read = ForEachPath(catalog, file, [&](const std::vector<CatalogRecord>& rows) {
        // The prefix search for "C:\A.TXT" also finds "C:\A.TXT.BAK"; returning true passes over
        // it and goes on.
        if (!platform::SameStoredPath(rows.front().file, file)) return true;
        for (const CatalogRecord& row : rows) {
            HistoryEntry entry;
            // The link test comes first, so a row that passes both tests is shown as a link.
            entry.kind = IsLinkRow(row)        ? HistoryEntry::Kind::Link
                         : IsDirectoryRow(row) ? HistoryEntry::Kind::Directory
                                               : HistoryEntry::Kind::File;
            entry.stored = row.backupDate;
            entry.modified = row.modifyDate;
            entry.size = row.fileSize;
            entry.row = row;
            out.push_back(entry);
        }
        return true;
    });
    if (!read) return error = catalog.Error(), false;
    DeletionReader deletions;
    if (!deletions.Open(catalogPath)) return error = deletions.Error(), false;
    for (const Deletion& deletion : deletions.Find(file)) {
        HistoryEntry entry;
        entry.kind = HistoryEntry::Kind::Deleted;
        entry.stored = deletion.stamp;
        out.push_back(entry);
    }
    // Checked after Find, so that a failed read is not taken for a path with few or no deletions.
    if (deletions.Failed()) return error = deletions.Error(), false;
    // Versions were added before deletions, so the stable sort keeps a version ahead of a deletion
    // with the same time.
    std::stable_sort(out.begin(), out.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.stored < b.stored; });
    return true;
}
