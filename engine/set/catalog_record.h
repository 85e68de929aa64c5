// One row of a backup set's catalog as the restore side reads it: the fixed
// 332-byte record image of the catalog table, decoded.
#pragma once

#include <cstdint>
#include <string>

class CMyDB;

// The record image is CatalogEntry (catalog_schema.h).
inline constexpr int kCatalogRecordSize = 332;
inline constexpr int kCatalogFileWidth = 260;

struct CatalogRecord {
    std::string file;        // "File": the stored path
    int32_t recId = 0;       // key of the blob row
    int32_t blobNumber = 0;  // column 4 ("DriveId"): the blob file's number
    int32_t attributes = 0;
    int32_t compressed = 0;  // 1: a zlib stream
    uint64_t backupDate = 0;
    uint64_t fileSize = 0;
    uint64_t createDate = 0;
    uint64_t modifyDate = 0;  // FILETIME, UTC
    uint64_t accessDate = 0;
    uint64_t compressedSize = 0;  // bytes in the blob row
};

// The attribute bits that mark the kinds of rows beside files.
inline constexpr int32_t kDirectoryRowBit = 0x10;
inline constexpr int32_t kLinkRowBit = 0x400;
// A file that changed while it was read, stored as read: no listing gives
// the bit, so the next run stores the file again.
inline constexpr int32_t kChangedWhileReadBit = 0x40000000;
// A symbolic link (attribute bit 0x400): its stored bytes are the link text.
bool IsLinkRow(const CatalogRecord& row);
// A directory (attribute bit 16, not a link): no blob row, sizes 0.
bool IsDirectoryRow(const CatalogRecord& row);

// Decodes a record image of kCatalogRecordSize bytes (little-endian, as on
// every machine this builds for). The path ends at the first zero byte or
// after 260 bytes.
CatalogRecord DecodeCatalogRecord(const unsigned char* image);

// Whether the open table `db` has the catalog's layout (thirteen fields,
// "File" a 260-character text first, key 0 on it), so that its record images
// can be decoded. A table of another layout is not read.
bool HasCatalogLayout(CMyDB& db);
