/*
 * Turns the key schema in a table header into a KeyDesc, then builds and compares key values by
 * it. DescribeKey must come first, and its result is usable only when valid is set. ExtractKey
 * takes a value from a record and BuildSearchValue takes one from a caller; both give the slot
 * form that CompareKeys reads. Parts lie end to end in schema order, without padding, so the
 * builders and the comparison have to agree on their lengths and order. The index tree is sorted
 * by CompareKeys, so changing its result would misplace entries already stored.
 */
#include "recordstore/key_desc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recordstore/cmydb.h"
#include "recordstore/table_format.h"

namespace recordstore {
namespace {

int PartValue(const uint8_t* header, int base, int k, int j) {
    // Each part table has one row of kMaxFields 16-bit values per key, so part 2 of key 1 is value
    // kMaxFields + 2.
    return LoadI16(header + base + (k * kMaxFields + j) * 2);
}

NodeKind KindOfType(int type) {
    switch (type) {
        case DBTYPE_BOOL: return NodeKind::Bool;
        case DBTYPE_SHORT: return NodeKind::Short;
        case DBTYPE_FLOAT: return NodeKind::Float;
        case DBTYPE_DOUBLE: return NodeKind::Double;
        case DBTYPE_CHAR: return NodeKind::Char;
        // Auto-increment fields land here too, as 32-bit integers; chunk fields do not, because
        // DescribeKey rejects them first.
        default: return NodeKind::Int;
    }
}

// A to Z folded to a to z; every other byte stays.
struct FoldTable {
    uint8_t map[256];
    FoldTable() {
        for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
};
const FoldTable kFold;

template <typename T>
int CompareNumbers(T a, T b) {
    // Compares instead of subtracting, since the difference of two 32-bit integers can overflow.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// One-field float and double keys: NaN sorts after every number, so that the
// tree keeps a total order.
template <typename T>
int CompareOrdered(T a, T b) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    // Two NaNs count as equal, so a NaN key can be found again.
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return CompareNumbers(a, b);
}

// Parts of a multi-field key: an unordered pair puts the first value first.
template <typename T>
int ComparePart(T a, T b) {
    if (std::isunordered(a, b)) return -1;
    return CompareNumbers(a, b);
}

template <typename T>
T Load(const uint8_t* p) {
    T v;
    // A part can start at any byte, such as a number after a 3-byte text, so the value is copied
    // out rather than read through a cast pointer.
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Bytes before which a and b agree and hold no terminator, 8 at a time:
// equal bytes compare equal in both modes, so comparison starts after them.
int CommonPrefix(const uint8_t* a, const uint8_t* b, int limit) {
    int i = 0;
    // Only whole words are examined: with a limit of 20 the result is at most 16, and the caller
    // compares the last 4 bytes itself.
    for (; i + 8 <= limit; i += 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        // Nonzero when wa holds a zero byte: 0x00 - 0x01 borrows to 0xFF and ~0x00 keeps the high
        // bit. Without this stop, the skip could run past a shared terminator into bytes that must
        // not count.
        const bool hasZero = ((wa - 0x0101010101010101ull) & ~wa & 0x8080808080808080ull) != 0;
        if (wa != wb || hasZero) break;
    }
    return i;
}

int CompareText(const uint8_t* a, const uint8_t* b, int limit, int mode) {
    const int skip = CommonPrefix(a, b, limit);
    a += skip;
    b += skip;
    limit -= skip;
    if (mode == KEY_CASE_SENSITIVE) {
        for (int i = 0; i < limit; ++i) {
            // Bytes are unsigned, so values from 0x80 sort after ASCII, and a terminator sorts
            // before any other byte, which puts "ab" before "abc".
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
            if (a[i] == 0) return 0;
        }
        return 0;
    }
    if (mode != KEY_CASE_INSENSITIVE) return -1;
    for (int i = 0; i < limit; ++i) {
        // Letters compare by their lower-case codes, so '_' (95) sorts before 'A' (folded to 97)
        // here but after it (65) in the exact mode.
        const int ca = kFold.map[a[i]], cb = kFold.map[b[i]];
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

KeyDesc DescribeKey(const uint8_t* header, const std::vector<int>& fieldOffsets,
                    int recordSize, int k) {
    // Each early return below leaves valid false while other members may already be filled in, so
    // callers must test valid before using them.
    KeyDesc key;
    const int fieldCount = LoadI16(header + kOffFieldCount);
    key.keyType = LoadI16(header + kOffKeyTypes + k * 2);
    if (key.keyType != KEY_DUPLICATE && key.keyType != KEY_UNIQUE) return key;
    const int stored = LoadI16(header + kOffPartCounts + k * 2);
    // A stored count of -1 means a key over one field; 0 and 1 are rejected, as a multi-field key
    // needs at least two parts.
    int partCount = stored == -1 ? 1 : stored;
    if (stored != -1 && (stored < 2 || stored > kMaxFields)) return key;
    key.multi = stored != -1;
    int total = 0;
    for (int j = 0; j < partCount; ++j) {
        KeyPart part;
        part.field = PartValue(header, kOffPartFields, k, j);
        // Must precede the reads below, which use the field number as an index into the header
        // tables and fieldOffsets.
        if (part.field < 0 || part.field >= fieldCount) return key;
        part.type = LoadI16(header + kOffFieldTypes + part.field * 2);
        const int fieldSize = LoadI16(header + kOffFieldSizes + part.field * 2);
        part.mode = PartValue(header, kOffPartModes, k, j);
        part.start = PartValue(header, kOffPartStarts, k, j);
        part.length = PartValue(header, kOffPartLengths, k, j);
        part.fieldOffset = fieldOffsets[static_cast<size_t>(part.field)];
        if (part.type == DBTYPE_CHUNK) return key;
        if (part.type == DBTYPE_CHAR) {
            // A slice may reach into the following fields, never past the record.
            if (part.start < 0 || part.length < 1 || part.length > kMaxKeyLength) return key;
            if (part.fieldOffset + part.start + part.length > recordSize) return key;
        } else {
            part.start = 0;
            // Numbers are indexed whole: the comparison loads the type's full width, so a
            // different length would shift every later part.
            if (part.length != TypeSize(part.type, fieldSize)) return key;
        }
        total += part.length;
        key.parts.push_back(part);
    }
    // Parts that each fit can still add up to too much, and the sum has to fit the fixed key
    // buffer.
    if (total > kMaxKeyLength) return key;
    key.keyLen = total;
    key.kind = key.multi ? NodeKind::Char : KindOfType(key.parts[0].type);
    if (key.kind == NodeKind::Char) {
        // The extra byte keeps a terminator after a text that fills the whole key.
        key.slotSize = total + 1;
        key.keyOffset = kCharNodeHeaderSize;
        key.headerSize = kCharNodeHeaderSize;
    } else {
        key.slotSize = total;
        key.keyOffset = kNodeHeaderSize;
        key.headerSize = kNodeHeaderSize;
    }
    // Space for all kNodeSlots keys is reserved whatever the node's count, so nodes of one key
    // have equal size and slot i has a fixed offset.
    key.nodeSize = key.keyOffset + kNodeSlots * key.slotSize;
    key.valid = true;
    return key;
}

void ExtractKey(const KeyDesc& key, const uint8_t* record, uint8_t* out) {
    // Clears the whole buffer, so out needs kKeyBufferSize bytes even for a short key; the zero
    // after the last part serves as the terminator.
    std::memset(out, 0, kKeyBufferSize);
    int at = 0;
    for (const KeyPart& part : key.parts) {
        std::memcpy(out + at, record + part.fieldOffset + part.start, static_cast<size_t>(part.length));
        at += part.length;
    }
}

bool BuildSearchValue(const KeyDesc& key, const void* value, bool forEqual, uint8_t* out) {
    std::memset(out, 0, kKeyBufferSize);
    const uint8_t* in = static_cast<const uint8_t*>(value);
    if (key.multi || key.kind != NodeKind::Char) {
        // Such a value must already be laid out as in a slot, with keyLen readable bytes; a
        // multi-field value has its parts packed end to end.
        std::memcpy(out, in, static_cast<size_t>(key.keyLen));
        return true;
    }
    // Looking one byte past keyLen reveals a text that is too long: with keyLen 5, "abcdef" gives
    // 6, which fails an equality search and is otherwise cut to "abcde".
    const size_t length = strnlen(reinterpret_cast<const char*>(in), static_cast<size_t>(key.keyLen) + 1);
    if (forEqual && length > static_cast<size_t>(key.keyLen)) return false;
    std::memcpy(out, in, std::min(length, static_cast<size_t>(key.keyLen)));
    return true;
}

int CompareKeys(const KeyDesc& key, const uint8_t* a, const uint8_t* b) {
    switch (key.kind) {
        case NodeKind::Bool: return CompareNumbers(a[0], b[0]);
        case NodeKind::Short: return CompareNumbers(Load<int16_t>(a), Load<int16_t>(b));
        case NodeKind::Int: return CompareNumbers(Load<int32_t>(a), Load<int32_t>(b));
        case NodeKind::Float: return CompareOrdered(Load<float>(a), Load<float>(b));
        case NodeKind::Double: return CompareOrdered(Load<double>(a), Load<double>(b));
        case NodeKind::Char: break;
    }
    // A one-field text key has its comparison mode in its only part.
    if (!key.multi) return CompareText(a, b, key.keyLen, key.parts[0].mode);
    int at = 0;
    for (const KeyPart& part : key.parts) {
        const uint8_t* pa = a + at;
        const uint8_t* pb = b + at;
        int result = 0;
        switch (part.type) {
            case DBTYPE_SHORT: result = CompareNumbers(Load<int16_t>(pa), Load<int16_t>(pb)); break;
            case DBTYPE_INT:
            case DBTYPE_AUTOINC: result = CompareNumbers(Load<int32_t>(pa), Load<int32_t>(pb)); break;
            case DBTYPE_BOOL: result = CompareNumbers(pa[0], pb[0]); break;
            case DBTYPE_FLOAT: result = ComparePart(Load<float>(pa), Load<float>(pb)); break;
            case DBTYPE_DOUBLE: result = ComparePart(Load<double>(pa), Load<double>(pb)); break;
            // CompareText reads no further than part.length bytes.
            default: result = CompareText(pa, pb, part.length, part.mode);
        }
        // The first part that differs decides, so later parts only order keys whose earlier parts
        // are equal.
        if (result != 0) return result;
        at += part.length;
    }
    return 0;
}

}  // namespace recordstore
