/*
 * Defines the layout of the extra table and turns entries into records and back. Values of fixed
 * size have a field each, while names, attributes, the sparse map and the full path are packed as
 * tagged items into the "Data" chunk. InsertExtraEntry encodes these items and ReadExtraEntry
 * decodes them; FindExtraEntry searches by key and then reads through ReadExtraEntry. Fields are
 * addressed by number, so a table should pass HasExtraLayout before it is read.
 */
#include "engine/set/extra_table.h"

#include <algorithm>
#include <cstring>

#include "engine/set/catalog_schema.h"
#include "recordstore/cmydb.h"

namespace {

// These numbers are stored in the tables, so a tag keeps its value for good and a new item takes
// an unused one.
enum ItemTag : uint8_t {
    kOwnerNameTag = 1,
    kGroupNameTag = 2,
    kAttributeTag = 3,
    kSparseMapTag = 4,
    kFullPathTag = 5,
};

constexpr int kFileWidth = 260;
constexpr int kStampField = 1, kKindField = 2, kOwnerField = 3, kGroupField = 4, kTypeField = 5,
              kDeviceField = 6, kLinkGroupField = 7, kChangeDateField = 8;

// Lowest byte first, whatever the machine's own order: 300 in 4 bytes becomes 2C 01 00 00.
void PutInteger(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Does not check bounds; the caller makes sure that `bytes` bytes follow `at`. The cast to
// unsigned char keeps bytes of 0x80 and above from being sign-extended over the higher ones.
uint64_t GetInteger(const std::string& in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// An item is a tag byte, a 4-byte length and the bytes themselves, so "abc" takes 8 bytes.
void PutItem(std::string& out, uint8_t tag, const std::string& bytes) {
    out.push_back(static_cast<char>(tag));
    PutInteger(out, bytes.size(), 4);
    out += bytes;
}

bool DecodeAttribute(const std::string& item, ExtraEntry& entry) {
    if (item.empty()) return false;
    const size_t nameLength = static_cast<unsigned char>(item[0]);
    // The first byte is the name's length and the rest is the value: "user.tag" with the value "x"
    // is 08, 8 name bytes and 1 value byte. A name that fills the item is valid and has an empty
    // value.
    if (nameLength == 0 || 1 + nameLength > item.size()) return false;
    entry.attributes.push_back({item.substr(1, nameLength), item.substr(1 + nameLength)});
    return true;
}

bool DecodeSparseMap(const std::string& item, ExtraEntry& entry) {
    if (item.size() % 16 != 0) return false;
    // Set even when no range follows: an empty item stands for a file that is one hole, which
    // differs from having no map at all.
    entry.sparse = true;
    uint64_t end = 0;
    for (size_t at = 0; at < item.size(); at += 16) {
        // After a range at 0 of length 4096, the next may start at 4096 or later; one at 2048 is
        // refused.
        const DataRange range{GetInteger(item, at, 8), GetInteger(item, at + 8, 8)};
        // In order and not overlapping; a range that wraps is no range.
        if (range.offset < end || range.offset + range.length < range.offset) return false;
        end = range.offset + range.length;
        entry.dataRanges.push_back(range);
    }
    return true;
}

}  // namespace

bool DefineExtraSchema(CMyDB& store) {
    struct Field {
        const char* name;
        int type;
        int size;
    };
    static const Field kFields[kExtraFieldCount] = {
        {"File", DBTYPE_CHAR, kFileWidth}, {"Stamp", DBTYPE_DOUBLE, -1},
        {"Kind", DBTYPE_INT, -1},          {"Owner", DBTYPE_INT, -1},
        {"Group", DBTYPE_INT, -1},         {"Type", DBTYPE_INT, -1},
        {"Device", DBTYPE_DOUBLE, -1},     {"LinkGroup", DBTYPE_DOUBLE, -1},
        {"ChangeDate", DBTYPE_DOUBLE, -1}, {"Data", DBTYPE_CHUNK, -1},
    };
    for (const Field& field : kFields)
        if (!store.CreateField(field.name, field.type, field.size)) return false;
    // The catalog's own key, so that both tables keep one order.
    return store.CreateKey("Key", KEY_DUPLICATE, kExtraFileField, KEY_CASE_INSENSITIVE, 0, -1);
}

bool HasExtraLayout(CMyDB& store) {
    static const int kTypes[kExtraFieldCount] = {DBTYPE_CHAR,   DBTYPE_DOUBLE, DBTYPE_INT,    DBTYPE_INT,
                                                 DBTYPE_INT,    DBTYPE_INT,    DBTYPE_DOUBLE, DBTYPE_DOUBLE,
                                                 DBTYPE_DOUBLE, DBTYPE_CHUNK};
    if (store.GetFieldNum() != kExtraFieldCount || store.GetKeyNum() < 1) return false;
    for (int n = 0; n < kExtraFieldCount; ++n)
        if (store.GetFieldType(n) != kTypes[n]) return false;
    // Readers copy "File" into buffers of kFileWidth bytes and search by key 0, so both the width
    // and the key's field have to match.
    return store.GetFieldSize(kExtraFileField) == kFileWidth && store.GetKeyFieldNo(0, 0) == kExtraFileField;
}

std::string EncodeExtraItems(const ExtraEntry& entry) {
    std::string out;
    if (!entry.ownerName.empty()) PutItem(out, kOwnerNameTag, entry.ownerName);
    if (!entry.groupName.empty()) PutItem(out, kGroupNameTag, entry.groupName);
    for (const ExtendedAttribute& attribute : entry.attributes) {
        std::string item;
        // The length has to fit one byte, so a longer name is cut to 255 bytes here and in the
        // next line alike.
        item.push_back(static_cast<char>(std::min<size_t>(attribute.name.size(), 255)));
        item += attribute.name.substr(0, 255);
        item += attribute.value;
        PutItem(out, kAttributeTag, item);
    }
    // Decided by the flag and not by the ranges, so that a file without any data still gets its
    // empty map.
    if (entry.sparse) {
        std::string item;
        for (const DataRange& range : entry.dataRanges) {
            PutInteger(item, range.offset, 8);
            PutInteger(item, range.length, 8);
        }
        PutItem(out, kSparseMapTag, item);
    }
    if (!entry.fullPath.empty()) PutItem(out, kFullPathTag, entry.fullPath);
    return out;
}

// Adds to `entry` without clearing it: attributes and ranges are appended, so the caller passes a
// fresh one. After a failure it holds the items decoded so far.
bool DecodeExtraItems(const std::string& data, ExtraEntry& entry, std::string& error) {
    for (size_t at = 0; at < data.size();) {
        if (data.size() - at < 5) return error = "an item's header runs past the end", false;
        const uint8_t tag = static_cast<uint8_t>(data[at]);
        const uint64_t length = GetInteger(data, at + 1, 4);
        // Compared with what is left rather than added to `at`, so a huge length cannot wrap
        // around. In 12 bytes of data, a first item may be 7 bytes long (12 - 5) but not 8.
        if (length > data.size() - at - 5) return error = "an item runs past the end", false;
        const std::string item = data.substr(at + 5, static_cast<size_t>(length));
        at += 5 + static_cast<size_t>(length);
        switch (tag) {
        case kOwnerNameTag: entry.ownerName = item; break;
        case kGroupNameTag: entry.groupName = item; break;
        case kAttributeTag:
            if (!DecodeAttribute(item, entry)) return error = "an extended attribute has no name", false;
            break;
        case kSparseMapTag:
            if (!DecodeSparseMap(item, entry)) return error = "the sparse map is not in order", false;
            break;
        case kFullPathTag: entry.fullPath = item; break;
        default: break;  // written by a later version
        }
    }
    return true;
}

bool InsertExtraEntry(CMyDB& table, const ExtraEntry& entry) {
    char file[kFileWidth] = {};
    std::memcpy(file, entry.file.data(), std::min<size_t>(entry.file.size(), kFileWidth - 1));
    const int32_t kind = static_cast<int32_t>(entry.kind), type = static_cast<int32_t>(entry.type);
    const std::string data = EncodeExtraItems(entry);
    if (!table.SetField(file, kExtraFileField) || !table.SetField(&entry.stamp, kStampField) ||
        !table.SetField(&kind, kKindField) || !table.SetField(&entry.owner, kOwnerField) ||
        !table.SetField(&entry.group, kGroupField) || !table.SetField(&type, kTypeField) ||
        !table.SetField(&entry.device, kDeviceField) || !table.SetField(&entry.linkGroup, kLinkGroupField) ||
        !table.SetField(&entry.changeDate, kChangeDateField))
        return false;
    // The chunk belongs to the record being built, so it is handed over before Insert. An entry
    // without items gets none and reads back as size 0.
    if (!data.empty() && !table.AppendChunk(data.data(), static_cast<int>(data.size()), kExtraDataField))
        return false;
    return table.Insert();
}

bool ReadExtraEntry(CMyDB& table, ExtraEntry& entry, std::string& error) {
    entry = ExtraEntry{};
    char file[kFileWidth] = {};
    int32_t kind = 0, type = 0;
    if (!table.GetField(file, kExtraFileField) || !table.GetField(&entry.stamp, kStampField) ||
        !table.GetField(&kind, kKindField) || !table.GetField(&entry.owner, kOwnerField) ||
        !table.GetField(&entry.group, kGroupField) || !table.GetField(&type, kTypeField) ||
        !table.GetField(&entry.device, kDeviceField) || !table.GetField(&entry.linkGroup, kLinkGroupField) ||
        !table.GetField(&entry.changeDate, kChangeDateField))
        return error = "its fields cannot be read", false;
    // Filled in before the items are decoded, so that a caller can still name the path when
    // decoding fails.
    entry.file.assign(file, strnlen(file, sizeof file));
    entry.kind = static_cast<ExtraKind>(kind);
    entry.type = static_cast<SpecialType>(type);
    const int size = table.GetChunkSize(kExtraDataField);
    if (size < 0) return error = "its data cannot be read", false;
    std::string data(static_cast<size_t>(size), '\0');
    if (size > 0 && (!table.GotoChunkPos(kExtraDataField) || !table.GetChunk(data.data(), size, kExtraDataField)))
        return error = "its data cannot be read", false;
    return DecodeExtraItems(data, entry, error);
}

bool FindExtraEntry(CMyDB& table, const std::string& file, uint64_t backupDate, ExtraEntry& entry,
                    std::string& error) {
    error.clear();
    char key[kFileWidth] = {};
    std::memcpy(key, file.data(), std::min<size_t>(file.size(), kFileWidth - 1));
    char found[kFileWidth] = {};
    for (bool more = table.GetGreaterEqual(0, key); more; more = table.GetNext(0)) {
        if (!table.GetField(found, kExtraFileField)) return error = "an entry cannot be read", false;
        // The key ignores case, so this ends the walk only past all spellings of the path; the
        // strncmp below then picks the exact one. Its limit also covers a field that fills its
        // width without a closing zero.
        if (table.CompareKeyValues(0, found, key) != 0) break;
        uint64_t stamp = 0;
        int32_t kind = 0;
        if (std::strncmp(found, key, kFileWidth) != 0 || !table.GetField(&stamp, kStampField) ||
            !table.GetField(&kind, kKindField) || stamp != backupDate ||
            kind != static_cast<int32_t>(ExtraKind::Metadata))
            continue;
        return ReadExtraEntry(table, entry, error);
    }
    // The caller tells "no such entry" from a damaged table by whether `error` is empty.
    if (table.LastMoveDamaged()) error = table.GetErrMsg();
    return false;
}
