// Small helpers for record-store tests: tables of common shapes and access
// to the raw bytes of a table file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "recordstore/cmydb.h"
#include "tests/support/test_support.h"

namespace table_test {

inline int32_t I32At(const std::string& bytes, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

inline int16_t I16At(const std::string& bytes, size_t at) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

inline int64_t FileLength(const std::string& path) {
    return static_cast<int64_t>(testing_support::ReadFile(path).size());
}

// The bytes of an open table as the file holds them after a checkpoint:
// the table gathers appended bytes before it writes them.
inline std::string BytesOnDisk(CMyDB& db, const std::string& path) {
    db.Flush();
    return testing_support::ReadFile(path);
}

// A table with one int field "Id" keyed `keyType`, open on `db`.
inline void CreateIntTable(CMyDB& db, const std::string& path, int keyType, bool trim = true) {
    db.EnableTrimRecord(trim);
    db.CreateField("Id", DBTYPE_INT, 0);
    db.CreateKey("Id", keyType, 0, 0, 0, 0);
    db.CreateDB(path.c_str(), "test");
}

inline bool InsertInt(CMyDB& db, int32_t value) {
    db.SetField(&value, 0);
    return db.Insert();
}

inline int32_t IntField(CMyDB& db, int n) {
    int32_t v = -999;
    db.GetField(&v, n);
    return v;
}

}  // namespace table_test
