/*
 * Turns a raw catalog row image into a CatalogRecord and tells from the attribute bits what kind
 * of row it is. The decoding checks nothing about the image, so HasCatalogLayout has to accept the
 * open table first.
 */
#include "engine/set/catalog_record.h"

#include "platform/file_system.h"

#include <cstring>

#include "engine/set/catalog_schema.h"
#include "recordstore/cmydb.h"

CatalogRecord DecodeCatalogRecord(const unsigned char* image) {
    CatalogEntry entry;
    // Copied rather than cast: the image is a plain byte buffer with no alignment promise, and it
    // must hold at least sizeof entry bytes.
    std::memcpy(&entry, image, sizeof entry);
    CatalogRecord row;
    row.file = CatalogFileOf(entry);
    row.recId = entry.recId;
    row.blobNumber = entry.blobNumber;
    row.attributes = entry.attributes;
    row.compressed = entry.compressed;
    row.backupDate = entry.backupDate;
    row.fileSize = entry.fileSize;
    row.createDate = entry.createDate;
    row.modifyDate = entry.modifyDate;
    row.accessDate = entry.accessDate;
    row.compressedSize = entry.compressedSize;
    return row;
}

bool HasCatalogLayout(CMyDB& db) {
    static const int kTypes[13] = {DBTYPE_CHAR, DBTYPE_INT,    DBTYPE_INT,    DBTYPE_INT,
                                   DBTYPE_INT,  DBTYPE_INT,    DBTYPE_INT,    DBTYPE_DOUBLE,
                                   DBTYPE_DOUBLE, DBTYPE_DOUBLE, DBTYPE_DOUBLE, DBTYPE_DOUBLE,
                                   DBTYPE_DOUBLE};
    if (db.GetFieldNum() != 13 || db.GetKeyNum() < 1) return false;
    for (int n = 0; n < 13; ++n)
        if (db.GetFieldType(n) != kTypes[n]) return false;
    return db.GetFieldSize(0) == kCatalogFileWidth && db.GetKeyFieldNo(0, 0) == 0;
}

bool IsLinkRow(const CatalogRecord& row) {
    return (static_cast<uint32_t>(row.attributes) & platform::kAttributeReparsePoint) != 0;
}

// A link to a directory can carry both bits (0x400 and 0x10); it counts as a link, so the two
// tests never both hold.
bool IsDirectoryRow(const CatalogRecord& row) {
    return !IsLinkRow(row) &&
           (static_cast<uint32_t>(row.attributes) & platform::kAttributeDirectory) != 0;
}
