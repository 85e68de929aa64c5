// The two tables of a backup set: the catalog (one row per stored version of
// a file) and the blob files (the stored bytes, keyed by record id). Their
// fields, keys and record images are a file format: never reorder them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMyDB;

// Longest path a catalog row holds (the "File" field is 260 bytes with its
// terminator).
inline constexpr size_t kMaxStoredPath = 259;

// Constants every catalog row carries in "JobId" and "BlobTableId".
inline constexpr int32_t kCatalogJobId = 2;
inline constexpr int32_t kCatalogBlobTableId = 3;

// "Compressed": a codec in bits 0 to 7, and a layout flag.
inline constexpr int32_t kStoredRaw = 0;
inline constexpr int32_t kStoredZlib = 1;
inline constexpr int32_t kStoredZstd = 2;
// The stored bytes are the file's data ranges only, placed by the sparse map
// of the row's extra entry.
inline constexpr int32_t kStoredDataRangesOnly = 0x100;

// Field numbers of the blob table.
inline constexpr int kBlobRecIdField = 0;
inline constexpr int kBlobDataField = 1;

#pragma pack(push, 1)
// The 332-byte record image of a catalog row. The 8-byte fields hold
// unsigned 64-bit integers (little-endian), not floating-point numbers.
struct CatalogEntry {
    char file[260];
    int32_t recId;
    int32_t jobId;
    int32_t blobTableId;
    int32_t blobNumber;  // the column named "DriveId"
    int32_t attributes;
    int32_t compressed;
    uint64_t backupDate;
    uint64_t fileSize;
    uint64_t createDate;
    uint64_t modifyDate;
    uint64_t accessDate;
    uint64_t compressedSize;
};
#pragma pack(pop)
static_assert(sizeof(CatalogEntry) == 332);
static_assert(offsetof(CatalogEntry, recId) == 260);
static_assert(offsetof(CatalogEntry, compressed) == 280);
static_assert(offsetof(CatalogEntry, backupDate) == 284);
static_assert(offsetof(CatalogEntry, compressedSize) == 324);

// The "File" text of a row (up to its terminator or the field's end).
std::string CatalogFileOf(const CatalogEntry& row);

// Define the schema on a closed store, ready for CreateDB. False when the
// store refuses a field or key (its error text says why).
bool DefineCatalogSchema(CMyDB& store);
bool DefineBlobSchema(CMyDB& store);
