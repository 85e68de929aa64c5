/*
 * Walks the whole extra table in key order and keeps its metadata entries in a map by path and
 * backup date, from which Find answers by exact text. Trouble is added to the caller's list, and
 * what was read before it stays available.
 */
#include "engine/set/extra_entries.h"

#include <exception>

#include "engine/set/backup_set_names.h"
#include "platform/file_system.h"
#include "recordstore/cmydb.h"

void ExtraEntries::Load(const std::string& catalogPath, std::vector<std::string>& problems, Keep keep) {
    entries_.clear();
    std::string path;
    if (!ExtraPathBesideCatalog(catalogPath, path) || !platform::IsRegularFile(path)) return;
    CMyDB table;
    try {
        if (!table.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
            problems.push_back(path + ": cannot open the extra table (" + table.GetErrMsg() + ")");
            return;
        }
        if (!HasExtraLayout(table)) {
            problems.push_back(path + ": the table is not an extra table");
            return;
        }
        int64_t read = 0;
        for (bool more = table.GetFirst(0); more; more = table.GetNext(0), ++read) {
            ExtraEntry entry;
            std::string error;
            // Decoded before the kind is looked at, so that damage in deletion and run entries is
            // reported as well. One bad entry does not end the walk.
            if (!ReadExtraEntry(table, entry, error)) {
                problems.push_back(path + ": the entry of " + entry.file + " cannot be read (" + error + ")");
                continue;
            }
            // With SparseMaps, a sparse entry followed by a plain one of the same row leaves
            // nothing: the later one erases it.
            if (entry.kind != ExtraKind::Metadata) continue;
            // A later entry of the same row replaces an earlier one, kept or not.
            if (keep == Keep::All || entry.sparse)
                entries_[{entry.file, entry.stamp}] = std::move(entry);
            else if (!entries_.empty())
                entries_.erase({entry.file, entry.stamp});
        }
        // A move returns false both at the end and on damage; only this tells them apart.
        if (table.LastMoveDamaged())
            problems.push_back(path + ": the extra table is damaged (" + table.GetErrMsg() + ") after " +
                               std::to_string(read) + " entries");
    } catch (const std::exception& e) {
        problems.push_back(path + ": the extra table cannot be read (" + e.what() + ")");
    }
}

const ExtraEntry* ExtraEntries::Find(const std::string& file, uint64_t backupDate) const {
    const auto found = entries_.find({file, backupDate});
    return found == entries_.end() ? nullptr : &found->second;
}
