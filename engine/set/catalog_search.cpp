/*
 * Answers three questions about a whole catalog: which paths have a matching last name, what
 * differs between two moments, and which backup runs stored the rows. The first two walk the
 * catalog with ForEachPath, which hands over the rows of a path together, and look up that path's
 * recorded deletions. Runs come from the extra table, or are rebuilt from the row dates when it
 * records none. A read failure can end a walk just as its end does, so the readers are asked about
 * one afterwards.
 */
#include "engine/set/catalog_search.h"

#include <algorithm>
#include <map>

#include "engine/set/backup_set_names.h"
#include "engine/set/path_history.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "recordstore/cmydb.h"

namespace {

char Fold(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One bracket expression at `p` (just past "["); `end` gets the position
// past its "]". False for no match; a "[" without "]" is a plain character.
bool BracketMatches(const std::string& pattern, size_t p, char c, bool ignoreCase, size_t& end) {
    size_t at = p;
    const bool negate = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negate) ++at;
    bool matched = false;
    // A ] in first place, also after ! or ^, is a member and not the end: []a] accepts ] or a.
    bool first = true;
    for (; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
        char low = Fold(pattern[at], ignoreCase), high = low;
        // a-c is a range, but a dash just before the closing bracket is an ordinary member, so
        // [a-] accepts a or -.
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = Fold(pattern[at + 2], ignoreCase);
            at += 3;
        } else {
            ++at;
        }
        const char folded = Fold(c, ignoreCase);
        if (folded >= low && folded <= high) matched = true;
    }
    // The scan goes on after a hit because it must also find the closing bracket; npos tells the
    // caller to read the [ as a plain character.
    if (at >= pattern.size()) {
        end = std::string::npos;  // no closing bracket
        return false;
    }
    end = at + 1;
    return matched != negate;
}

bool GlobMatches(const std::string& name, const std::string& pattern, bool ignoreCase) {
    // Iterative matching with one backtracking point for the last "*".
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    // A mismatch goes back to the latest star and lets it swallow one more character. With *ab on
    // abab, the first ab uses up the pattern at n = 2; the star then takes a (n = 1, no match),
    // then ab (n = 2), and the rest matches to n = 4. Without a star to go back to, the mismatch
    // is final.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                ++n;
                continue;
            }
            if (pattern[p] == '[') {
                size_t end = 0;
                const bool matched = BracketMatches(pattern, p + 1, name[n], ignoreCase, end);
                if (end != std::string::npos) {
                    if (matched) {
                        p = end;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (Fold(pattern[p], ignoreCase) == Fold(name[n], ignoreCase)) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == std::string::npos) return false;
        p = starP + 1;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string LastName(const std::string& file) {
    const size_t slash = file.rfind('\\');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Needs at least one row, as an empty list would dereference end(). Of rows with equal dates the
// first wins; the reference points into rows.
const CatalogRecord& Newest(const std::vector<CatalogRecord>& rows) {
    return *std::max_element(rows.begin(), rows.end(), [](const CatalogRecord& a, const CatalogRecord& b) {
        return a.backupDate < b.backupDate;
    });
}

}  // namespace

// A glob must cover the whole name, while plain text may lie anywhere in it: port finds
// report.txt, port* does not.
bool NameMatches(const std::string& name, const std::string& pattern, bool ignoreCase) {
    if (pattern.find_first_of("*?[") != std::string::npos) return GlobMatches(name, pattern, ignoreCase);
    // Needed for an empty name: the search would return begin(), which equals end() there, and
    // report no match.
    if (pattern.empty()) return true;
    const auto at = std::search(name.begin(), name.end(), pattern.begin(), pattern.end(), [&](char a, char b) {
        return Fold(a, ignoreCase) == Fold(b, ignoreCase);
    });
    return at != name.end();
}

bool SearchCatalog(const std::string& catalogPath, const std::string& pattern, bool ignoreCase,
                   const std::function<void(std::vector<SearchHit>&&)>& found, const std::atomic<bool>* cancel,
                   std::string& error, size_t batch) {
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) return error = catalog.Error(), false;
    DeletionReader deletions;
    if (!deletions.Open(catalogPath)) return error = deletions.Error(), false;
    std::vector<SearchHit> hits;
    const bool read = ForEachPath(catalog, "", [&](const std::vector<CatalogRecord>& rows) {
        if (cancel && cancel->load()) return false;
        if (!NameMatches(LastName(rows.front().file), pattern, ignoreCase)) return true;
        SearchHit hit;
        hit.file = rows.front().file;
        hit.newest = Newest(rows);
        hit.versions = static_cast<int>(rows.size());
        hit.deleted = DeletedSince(deletions.Find(hit.file), hit.newest.backupDate);
        hits.push_back(std::move(hit));
        if (hits.size() >= batch) {
            found(std::move(hits));
            hits.clear();
        }
        return true;
    });
    // Handed over before the failure checks, so a caller may have received hits even when the
    // result is false.
    if (!hits.empty()) found(std::move(hits));
    if (!read) return error = catalog.Error(), false;
    if (deletions.Failed()) return error = deletions.Error(), false;
    return true;
}

const char* ChangeKindText(PathChange::Kind kind) {
    switch (kind) {
    case PathChange::Kind::Added: return "added";
    case PathChange::Kind::Changed: return "changed";
    case PathChange::Kind::Deleted: return "deleted";
    }
    return "";
}

bool ChangesBetween(const std::string& catalogPath, uint64_t fromUtc, uint64_t toUtc,
                    std::vector<PathChange>& out, std::string& error) {
    out.clear();
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) return error = catalog.Error(), false;
    DeletionReader deletions;
    if (!deletions.Open(catalogPath)) return error = deletions.Error(), false;
    const bool read = ForEachPath(catalog, "", [&](const std::vector<CatalogRecord>& rows) {
        const std::vector<Deletion> gone = deletions.Find(rows.front().file);
        const CatalogRecord* before = VersionAsOf(rows, gone, fromUtc);
        const CatalogRecord* after = VersionAsOf(rows, gone, toUtc);
        if (!before && !after) return true;
        PathChange change;
        change.file = rows.front().file;
        change.directory = IsDirectoryRow(after ? *after : *before);
        change.oldSize = before ? before->fileSize : 0;
        change.newSize = after ? after->fileSize : 0;
        // Date and record id identify a version. A file stored again with the same size is
        // therefore Changed, while the same row at both moments yields no entry.
        if (!before) change.kind = PathChange::Kind::Added;
        else if (!after) change.kind = PathChange::Kind::Deleted;
        else if (before->backupDate != after->backupDate || before->recId != after->recId)
            change.kind = PathChange::Kind::Changed;
        else
            return true;
        out.push_back(std::move(change));
        return true;
    });
    if (!read) return error = catalog.Error(), false;
    if (deletions.Failed()) return error = deletions.Error(), false;
    return true;
}

namespace {

// The runs the extra table records (entries of kind 3, first in its order).
bool RecordedRuns(const std::string& catalogPath, std::vector<CatalogRun>& out, std::string& error) {
    std::string path;
    // A set without an extra table is no failure: the empty list sends RunsOf to the catalog rows.
    if (!ExtraPathBesideCatalog(catalogPath, path) || !platform::PathExists(path)) return true;
    CMyDB extra;
    if (!extra.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ) || !HasExtraLayout(extra))
        return error = extra.IsDBOpen() ? "the extra table is not one" : extra.GetErrMsg(), false;
    char empty[260] = {};
    for (bool more = extra.GetGreaterEqual(0, empty); more; more = extra.GetNext(0)) {
        ExtraEntry entry;
        if (!ReadExtraEntry(extra, entry, error)) return false;
        if (!entry.file.empty()) break;
        if (entry.kind != ExtraKind::Run) continue;
        // A run entry uses the owner and device fields for its file and byte counts; its end is
        // kept in UTC and converted to match the local start.
        out.push_back(CatalogRun{entry.stamp, platform::UtcFileTimeToLocal(entry.changeDate), entry.owner,
                                 entry.device});
    }
    if (extra.LastMoveDamaged()) return error = extra.GetErrMsg(), false;
    return true;
}

}  // namespace

bool RunsOf(const std::string& catalogPath, std::vector<CatalogRun>& out, std::string& error, uint64_t gap) {
    out.clear();
    if (!RecordedRuns(catalogPath, out, error)) return false;
    // Sets written before runs were recorded: the runs their rows show.
    if (!out.empty()) return true;
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) return error = catalog.Error(), false;
    // Rows come in path order; the sorted map puts their dates in time order, which the grouping
    // below depends on.
    std::map<uint64_t, std::pair<int, uint64_t>> stored;  // "BackupDate" -> files, bytes
    CatalogRecord row;
    for (bool more = catalog.Seek("", row); more; more = catalog.Next(row)) {
        auto& [files, bytes] = stored[row.backupDate];
        if (!IsDirectoryRow(row)) {
            ++files;
            bytes += row.fileSize;
        }
    }
    if (catalog.Failed()) return error = catalog.Error(), false;
    for (const auto& [when, totals] : stored) {
        // The distance is measured from the run's latest row, not its first. With a gap of 100,
        // dates 1000, 1060, 1150 and 1300 give one run from 1000 to 1150 and another at 1300.
        // Ascending dates keep the unsigned subtraction from wrapping.
        if (out.empty() || when - out.back().last >= gap) out.push_back(CatalogRun{when, when, 0, 0});
        out.back().last = when;
        out.back().files += totals.first;
        out.back().bytes += totals.second;
    }
    return true;
}
