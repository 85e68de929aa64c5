// A catalog read one path at a time, for browsing, search and comparing two
// moments: every row of a path together, and the rule that picks the
// version a restore as of a moment writes (engine/restore/version_choice.h
// applies the same rule while it streams).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/set/catalog_reader.h"
#include "engine/set/deletion_entries.h"

// As of `cutOffUtc`: of the rows (one path, in the order stored) modified at
// or before it, the one stored last (highest "RecId"; among directory rows,
// the later); null when there is none or the path was recorded gone after
// it and at or before the cut-off.
const CatalogRecord* VersionAsOf(const std::vector<CatalogRecord>& rows, const std::vector<Deletion>& deletions,
                                 uint64_t cutOffUtc);

// The rows of each path whose "File" begins with `prefix` (case ignored),
// in key order, a path's rows in the order stored. `each` returns false to
// stop. Paths sharing a key (differing in case, or past the key's length)
// come one after the other. False when the catalog could not be read to the
// end (the reader's error says why).
bool ForEachPath(CatalogReader& catalog, const std::string& prefix,
                 const std::function<bool(const std::vector<CatalogRecord>& rows)>& each);

// One line of a file's history: a stored version or a deletion.
struct HistoryEntry {
    enum class Kind { File, Link, Directory, Deleted };
    Kind kind = Kind::File;
    uint64_t stored = 0;    // "BackupDate" (local), or when found gone
    uint64_t modified = 0;  // "ModifyDate" (UTC); 0 for a deletion
    uint64_t size = 0;
    CatalogRecord row;      // the version's row; empty for a deletion
};
// Every version and deletion of exactly `file`, oldest first. False with
// `error` when the catalog cannot be read.
bool HistoryOf(const std::string& catalogPath, const std::string& file, std::vector<HistoryEntry>& out,
               std::string& error);
