/*
 * Turns the raw image of a catalog record into a CatalogRecord by fixed byte offsets, and tells
 * whether an open table has the columns that those offsets stand for. The number readers build
 * values byte by byte, so neither alignment nor the machine's byte order matters.
 */
#include "engine/catalog_record.h"

#include <cstring>

#include "recordstore/cmydb.h"

namespace {

// Lowest byte first: the bytes 2C 01 00 00 give 300.
int32_t ReadInt32(const unsigned char* p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
    return static_cast<int32_t>(value);
}

uint64_t ReadUint64(const unsigned char* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

// The image must hold at least 332 bytes, as the last field starts at 324 and takes 8. Bytes 264
// to 271 are not decoded.
CatalogRecord DecodeCatalogRecord(const unsigned char* image) {
    CatalogRecord row;
    const char* text = reinterpret_cast<const char*>(image);
    row.file.assign(text, strnlen(text, kCatalogFileWidth));
    row.recId = ReadInt32(image + 260);
    row.blobNumber = ReadInt32(image + 272);
    row.attributes = ReadInt32(image + 276);
    row.compressed = ReadInt32(image + 280);
    row.backupDate = ReadUint64(image + 284);
    row.fileSize = ReadUint64(image + 292);
    row.createDate = ReadUint64(image + 300);
    row.modifyDate = ReadUint64(image + 308);
    row.accessDate = ReadUint64(image + 316);
    row.compressedSize = ReadUint64(image + 324);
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
    // The first key must begin with the file name column.
    return db.GetFieldSize(0) == kCatalogFileWidth && db.GetKeyFieldNo(0, 0) == 0;
}
