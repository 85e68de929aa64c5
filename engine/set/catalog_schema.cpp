/*
 * Defines the fields and keys of the catalog and blob tables on a store, and reads the path out of
 * a packed catalog row. The field order given here has to agree with the members of CatalogEntry,
 * whose bytes are the row image.
 */
#include "engine/set/catalog_schema.h"

#include <cstring>

#include "recordstore/cmydb.h"

std::string CatalogFileOf(const CatalogEntry& row) {
    // A path that fills all 260 bytes has no terminator; the bound keeps the read inside the
    // field.
    return std::string(row.file, strnlen(row.file, sizeof row.file));
}

bool DefineCatalogSchema(CMyDB& store) {
    struct Field {
        const char* name;
        int type;
        int size;
    };
    static const Field kFields[] = {
        {"File", DBTYPE_CHAR, 260},        {"RecId", DBTYPE_INT, -1},
        {"JobId", DBTYPE_INT, -1},         {"BlobTableId", DBTYPE_INT, -1},
        {"DriveId", DBTYPE_INT, -1},       {"Attributes", DBTYPE_INT, -1},
        {"Compressed", DBTYPE_INT, -1},    {"BackupDate", DBTYPE_DOUBLE, -1},
        {"FileSize", DBTYPE_DOUBLE, -1},   {"CreateDate", DBTYPE_DOUBLE, -1},
        {"ModifyDate", DBTYPE_DOUBLE, -1}, {"AccessDate", DBTYPE_DOUBLE, -1},
        {"CompressedSize", DBTYPE_DOUBLE, -1},
    };
    for (const Field& field : kFields)
        if (!store.CreateField(field.name, field.type, field.size)) return false;
    // Duplicates allowed (one row per version), case-insensitive, default
    // length: the first 128 characters of the path.
    return store.CreateKey("Key", KEY_DUPLICATE, 0, KEY_CASE_INSENSITIVE, 0, -1);
}

bool DefineBlobSchema(CMyDB& store) {
    // The chain stops at the first refusal; the key comes last, as it refers to RecId by its field
    // number.
    return store.CreateField("RecId", DBTYPE_INT, -1) &&
           store.CreateField("Data", DBTYPE_CHUNK, -1) &&
           store.CreateKey("Key", KEY_UNIQUE, kBlobRecIdField, 0, 0, -1);
}
