#include "engine/set/stored_layout.h"

#include "engine/set/catalog_schema.h"

// Only the flag and a codec: any other bit makes a row no reader knows,
// which the stored-data copy refuses as such.
bool StoresDataRanges(const CatalogRecord& row) { return (row.compressed & ~0xFF) == kStoredDataRangesOnly; }

bool StoredDataRowOf(const CatalogRecord& row, const ExtraEntry* entry, CatalogRecord& data, std::string& why) {
    data = row;
    if (!StoresDataRanges(row)) return true;
    if (!entry || !entry->sparse) return why = "its data ranges have no sparse map", false;
    uint64_t total = 0;
    for (const DataRange& range : entry->dataRanges) {
        if (range.offset + range.length > row.fileSize) return why = "its sparse map passes the file's end", false;
        total += range.length;
    }
    data.compressed = row.compressed & ~kStoredDataRangesOnly;
    data.fileSize = total;
    return true;
}
