// Reads a backup set back the way a restore does, for tests: every catalog
// row with its blob record's bytes, inflated when stored compressed, a
// sparse file's data ranges put in their places.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/set/catalog_schema.h"
#include "engine/set/extra_table.h"

namespace testing_support {

struct StoredVersion {
    CatalogEntry row{};
    std::string file;         // the row's "File"
    std::string storedBytes;  // the blob rows' "Data" as stored, all parts
    int parts = 0;            // blob rows read (directory rows have none)
    // The file's bytes (storedBytes inflated when compressed): their size and
    // CRC-32 always, the bytes themselves only up to kKeptContents.
    uint64_t contentsSize = 0;
    uint32_t contentsCrc = 0;
    std::string contents;
    std::string problem;  // why the version could not be read back, empty when it was
    // The row's extra entry, when the set has one for it.
    bool hasExtra = false;
    ExtraEntry extra;
};

inline constexpr uint64_t kKeptContents = 16 << 20;

// The size and CRC-32 of a native file's bytes.
void FileDigest(const std::string& native, uint64_t& size, uint32_t& crc);

// Every row of the catalog in key order. A catalog that cannot be opened
// gives no rows and a test failure.
std::vector<StoredVersion> ReadBackupSet(const std::string& catalogPath);

// `set` without its directory rows.
std::vector<StoredVersion> WithoutDirectories(const std::vector<StoredVersion>& set);

// The rows without the time of the run and the last access (a run's reading
// sets it), which differ between two runs; and whether two such lists match
// byte for byte.
std::vector<CatalogEntry> RowsWithoutRunTimes(const std::vector<StoredVersion>& set);
bool SameRows(const std::vector<CatalogEntry>& a, const std::vector<CatalogEntry>& b);

// The versions stored for `file` (a stored path, compared exactly).
std::vector<StoredVersion> VersionsOf(const std::vector<StoredVersion>& set,
                                      const std::string& file);

// Fails the test for each file version with a RecId above `sinceRecId`
// whose contents differ from the current bytes of its file, or that could
// not be read back. Directory, link and special-file rows are left to the
// caller.
void ExpectNewVersionsMatchFiles(const std::vector<StoredVersion>& set, int sinceRecId);

}  // namespace testing_support
