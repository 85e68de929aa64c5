// Searching a whole catalog by name, and comparing it at two moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/set/catalog_record.h"

// Whether the last name of a path matches `pattern`: a glob (`*`, `?`,
// `[...]` with `!` or `^` to negate and `a-z` ranges) when it holds one of
// `*?[`, else a part of the name. `ignoreCase` folds A to Z.
bool NameMatches(const std::string& name, const std::string& pattern, bool ignoreCase);

struct SearchHit {
    std::string file;
    CatalogRecord newest;  // the version stored last
    int versions = 0;
    bool deleted = false;  // recorded gone since its newest version
};

// Every path of the catalog whose name matches, in key order, handed to
// `found` in batches of at most `batch` as they come (on the calling
// thread). `cancel` (may be null) stops the search early. False with
// `error` when the catalog or its extra table cannot be read.
bool SearchCatalog(const std::string& catalogPath, const std::string& pattern, bool ignoreCase,
                   const std::function<void(std::vector<SearchHit>&&)>& found, const std::atomic<bool>* cancel,
                   std::string& error, size_t batch = 200);

struct PathChange {
    enum class Kind { Added, Changed, Deleted };
    Kind kind = Kind::Added;
    std::string file;
    bool directory = false;
    uint64_t oldSize = 0;  // as of the first moment (0 when added)
    uint64_t newSize = 0;  // as of the second (0 when deleted)
};
// "added", "changed", "deleted".
const char* ChangeKindText(PathChange::Kind kind);

// What differs between the set as of `fromUtc` and as of `toUtc`: paths
// there only at the second moment, only at the first, or there at both in
// another version. In key order. False with `error` when the catalog or
// its extra table cannot be read.
bool ChangesBetween(const std::string& catalogPath, uint64_t fromUtc, uint64_t toUtc,
                    std::vector<PathChange>& out, std::string& error);

// A backup run, as the extra table records it; for a set without such
// entries, as its rows show it: rows stored less than `gap` (a FILETIME
// span, ten minutes by default) after the one before belong to one run.
struct CatalogRun {
    uint64_t first = 0;  // "BackupDate" of its first and last row (local)
    uint64_t last = 0;
    int files = 0;       // rows stored, directories not counted
    uint64_t bytes = 0;  // their sizes
};
bool RunsOf(const std::string& catalogPath, std::vector<CatalogRun>& out, std::string& error,
            uint64_t gap = 6000000000ULL);
