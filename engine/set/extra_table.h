// The extra table of a backup set (`<job>_extra.kdb`): what a catalog row
// cannot hold, one entry per version that has any (owner, extended
// attributes, a special file's kind, hard-link group, sparse map, the full
// path of a marked path) and one per deletion the walk found. Its layout is a
// file format (docs/format.md, "The extension"): never reorder the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMyDB;

// Field numbers of the extra table.
inline constexpr int kExtraFileField = 0;
inline constexpr int kExtraStampField = 1;
inline constexpr int kExtraKindField = 2;
inline constexpr int kExtraChangeDateField = 8;
inline constexpr int kExtraDataField = 9;
inline constexpr int kExtraFieldCount = 10;

enum class ExtraKind : int32_t { Metadata = 1, Deletion = 2, Run = 3 };

// What a row is when the catalog's attribute bits cannot say it.
enum class SpecialType : int32_t { None = 0, Fifo = 1, CharacterDevice = 2, BlockDevice = 3, Socket = 4 };

struct ExtendedAttribute {
    std::string name;   // the full name, namespace included ("user.tag")
    std::string value;  // any bytes
    bool operator==(const ExtendedAttribute&) const = default;
};

// One range of a sparse file that holds data; everything else is a hole.
struct DataRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const DataRange&) const = default;
};

struct ExtraEntry {
    std::string file;    // the catalog row's "File", exactly
    uint64_t stamp = 0;  // the row's "BackupDate"; for a deletion, when it was found
    ExtraKind kind = ExtraKind::Metadata;
    int32_t owner = 0;
    int32_t group = 0;
    SpecialType type = SpecialType::None;
    uint64_t device = 0;      // st_rdev of a device node
    uint64_t linkGroup = 0;   // shared by the names of one hard-linked file; 0 none
    uint64_t changeDate = 0;  // ctime when stored (FILETIME, UTC); for a deletion, `stamp` in UTC
    // The items of "Data".
    std::string ownerName;
    std::string groupName;
    std::vector<ExtendedAttribute> attributes;
    std::vector<DataRange> dataRanges;  // present for a row stored as data ranges only
    bool sparse = false;                // whether the sparse map item is present
    std::string fullPath;               // item 5: "a/b/c" below the root, for a marked path
    bool operator==(const ExtraEntry&) const = default;
};

// Defines the extra table's schema on a closed store, ready for CreateDB.
bool DefineExtraSchema(CMyDB& store);
// Whether the open table has the extra table's layout; a table of another
// layout is never read as one.
bool HasExtraLayout(CMyDB& store);

// The "Data" bytes of `entry`'s items, and back. Decoding skips tags it does
// not know and is false (with `error` saying what is wrong) for an item that
// runs past the end or a sparse map that is not in order.
std::string EncodeExtraItems(const ExtraEntry& entry);
bool DecodeExtraItems(const std::string& data, ExtraEntry& entry, std::string& error);

// Inserts `entry` into the open, writable extra table. False with the
// table's error text; throws as the table's writes do (TableFileError).
bool InsertExtraEntry(CMyDB& table, const ExtraEntry& entry);
// Reads the entry the table stands on. False (with `error`) when its
// fields or items cannot be read.
bool ReadExtraEntry(CMyDB& table, ExtraEntry& entry, std::string& error);
// The metadata entry of the catalog row with `file` and `backupDate`: true
// with `entry` filled when there is one; false when there is none or it
// cannot be read (then `error` is not empty). Moves the table's position.
bool FindExtraEntry(CMyDB& table, const std::string& file, uint64_t backupDate, ExtraEntry& entry,
                    std::string& error);
