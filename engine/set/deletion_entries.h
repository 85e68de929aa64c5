// Deletions in the extra table (entries of kind 2, docs/format.md "The
// extension"): a run that walked a directory and no longer found a path
// stored before records when it found it gone. As of a moment, a path whose
// latest deletion is later than the version chosen for that moment, and at
// or before the moment, did not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/set/extra_table.h"

class CMyDB;

struct Deletion {
    uint64_t stamp = 0;       // when the run found the path gone, on the "BackupDate" clock
    uint64_t changeDate = 0;  // the same moment as a FILETIME in UTC
};

// The entry that records `file` (a catalog "File" text) gone at `stamp`
// (local, as "BackupDate") and `stampUtc`.
ExtraEntry DeletionEntry(const std::string& file, uint64_t stamp, uint64_t stampUtc);

// The entry of a backup run that began at `started` (local, as
// "BackupDate") and ended at `endedUtc`, with what it stored. Its "File" is
// empty, so runs come first in the table's key order.
struct RunTotals {
    int32_t files = 0;
    uint64_t nativeBytes = 0;
    uint64_t storedBytes = 0;
};
ExtraEntry RunEntry(uint64_t started, uint64_t endedUtc, const RunTotals& totals);

// Whether the version of a path stored at `backupDate` is gone as of
// `cutOffUtc`: one of `deletions` is later than it and not after the cut-off.
bool DeletedAsOf(const std::vector<Deletion>& deletions, uint64_t backupDate, uint64_t cutOffUtc);
// Whether the path's newest row, stored at `latestBackupDate`, has been
// recorded gone since.
bool DeletedSince(const std::vector<Deletion>& deletions, uint64_t latestBackupDate);

// What a lookup knows of a version's metadata entry (kind 1).
enum class MetadataFound { Entry, None, Unknown };

// The deletions of one path in an extra table, found by its key and stepping
// on from the last path asked about: callers that ask in the catalog's key
// order pay a step or two per path. The table is not owned.
class DeletionLookup {
public:
    explicit DeletionLookup(CMyDB& extra) : extra_(extra) {}
    // The deletions of exactly `file`, in the order written. False when the
    // table could not be read (its error text says where).
    bool Find(const std::string& file, std::vector<Deletion>& out);
    // Forgets the position (after the table was written or moved).
    void Reset() { placed_ = false; }
    // With `keep`, Find also reads the metadata entries of the key it
    // steps through, so that a reader walking the catalog reads the table
    // once rather than searching it again for each row.
    void KeepMetadata(bool keep) { keepMetadata_ = keep; }
    // The metadata entry of the row with `file` and `backupDate`, from the
    // key Find read last: Entry (with `entry` set) or None; Unknown when
    // that key is another one, or an entry of it could not be read (search
    // the table then, which reports why).
    MetadataFound MetadataOf(const std::string& file, uint64_t backupDate,
                             std::shared_ptr<const ExtraEntry>& entry) const;

private:
    struct Entry {
        std::string file;
        Deletion deletion;
        std::shared_ptr<const ExtraEntry> metadata;  // kept kind 1 entries only
        bool unreadable = false;  // a kind 1 entry whose fields or items failed
    };
    bool Search(const char* key);
    bool ReadHere();
    int Compare(const std::string& a, const std::string& b) const;

    CMyDB& extra_;
    bool keepMetadata_ = false;
    bool placed_ = false;
    bool atEnd_ = false;
    int records_ = -1;
    Entry here_;                 // the entry at the position, unless atEnd_
    std::string groupKey_;       // the key whose entries `group_` holds
    std::vector<Entry> group_;   // the deletions (and kept metadata) of that key
};

// The deletions of a backup set, read from the extra table beside its
// catalog, for restores and browsing. A set without an extra table has none.
class DeletionReader {
public:
    DeletionReader();
    ~DeletionReader();
    DeletionReader(const DeletionReader&) = delete;
    DeletionReader& operator=(const DeletionReader&) = delete;

    // Opens the extra table beside `catalogPath` read-only. True when there
    // is none; false (Error() says why) when it is there but cannot be read
    // as an extra table: then Find finds nothing.
    bool Open(const std::string& catalogPath);
    // The deletions of exactly `file`; empty without a table. After a read
    // failure Failed() is set and nothing more is found.
    std::vector<Deletion> Find(const std::string& file);
    // As DeletionLookup's (set before Open); Unknown without a table or
    // after a failure.
    void KeepMetadata(bool keep) { keepMetadata_ = keep; }
    MetadataFound MetadataOf(const std::string& file, uint64_t backupDate,
                             std::shared_ptr<const ExtraEntry>& entry) const;
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    std::unique_ptr<CMyDB> table_;
    std::unique_ptr<DeletionLookup> lookup_;
    bool keepMetadata_ = false;
    bool failed_ = false;
    std::string error_;
};
