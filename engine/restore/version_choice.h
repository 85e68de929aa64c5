// Which stored version of each file a restore writes: of the versions of a
// file whose "ModifyDate" is at or before the cut-off, the one stored last
// (the highest "RecId"), so a file whose modification time went backwards
// comes back as it was at the last backup. A file whose versions are all
// later than the cut-off is not restored, and neither is one recorded gone
// after its chosen version and at or before the cut-off (deletion_entries.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/set/catalog_record.h"
#include "frame/string_list.h"

class DeletionReader;

class VersionChooser {
public:
    using Restore = std::function<void(const CatalogRecord&)>;

    // `selection` is a prefix of stored paths (case ignored); `cutOffUtc` a
    // FILETIME in UTC; `keyLength` the number of leading characters the
    // catalog key holds; `restore` receives each chosen version.
    VersionChooser(std::string selection, uint64_t cutOffUtc, int keyLength, Restore restore);

    // Offers the next catalog row in key order. Rows outside the selection
    // are passed over; the row of a directory takes part in the selection of
    // its contents ("X" in "X\").
    void Offer(const CatalogRecord& row);
    // Hands over the versions still held; call after the last row.
    void Finish();
    // Where the set's deletions are read (may be null: none); it must
    // outlive the chooser.
    void SetDeletions(DeletionReader* deletions) { deletions_ = deletions; }

private:
    bool SameKey(const std::string& a, const std::string& b) const;
    bool TakesPart(const CatalogRecord& row) const;

    std::string selection_;
    uint64_t cutOff_;
    size_t keyLength_;
    Restore restore_;
    DeletionReader* deletions_ = nullptr;
    // Rows with equal keys come in insertion order and may interleave several
    // files (paths differing in case, or only after the key's length), so one
    // best version is held per distinct path of the current key.
    std::string groupKey_;
    std::vector<CatalogRecord> held_;
};

// Where a restore positions the catalog for `selection`: before the row of
// the selected directory itself.
std::string SelectionSeekKey(const std::string& selection);

// Whether the catalog row of `file` comes after every row of `selection`
// in the catalog's key order (the first `keyLength` characters, A to Z
// folded): a scan in key order for the selection stops there. Rows between
// the seek key and the selection's own (such as "C:\DATA A" before
// "C:\DATA\") are not past it.
bool PastSelection(const std::string& file, const std::string& selection, int keyLength);

// The selections a restore visits: a selection that begins with another one
// (case ignored) covers only rows already visited for that one and is left
// out, so a ticked directory with ticked contents restores each file once.
std::vector<std::string> CoveringSelections(const StringList& selections);
