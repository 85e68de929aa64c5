// Byte layout of a table file: header offsets, node and block layouts, and
// little-endian access to them. Everything here is fixed by the file format.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace recordstore {

static_assert(std::endian::native == std::endian::little,
              "the table format is little-endian and is accessed in place");

inline constexpr int kMaxFields = 128;
inline constexpr int kMaxKeys = 10;
inline constexpr int kMaxNameLength = 31;
inline constexpr int kMaxTextField = 1024;
inline constexpr int kMaxKeyLength = 128;
inline constexpr int kMaxDescription = 59;

// Header (15470 bytes at offset 0).
inline constexpr int kHeaderSize = 15470;
inline constexpr int kOffSignature = 0;
inline constexpr int kOffRecordSize = 30;
inline constexpr int kOffRecordCount = 34;
inline constexpr int kOffFieldNames = 38;     // 128 x 32
inline constexpr int kOffFieldTypes = 4134;   // 128 x i16
inline constexpr int kOffFieldSizes = 4390;   // 128 x i16
inline constexpr int kOffFieldCount = 4646;
inline constexpr int kOffKeyNames = 4648;     // 10 x 32
inline constexpr int kOffKeyTypes = 4968;     // 10 x i16
inline constexpr int kOffPartFields = 4988;   // 10 x 128 x i16
inline constexpr int kOffPartModes = 7548;
inline constexpr int kOffPartStarts = 10108;
inline constexpr int kOffPartLengths = 12668;
inline constexpr int kOffPartCounts = 15228;  // 10 x i16
inline constexpr int kOffKeyCount = 15248;
inline constexpr int kOffRoots = 15250;       // 10 x i32
inline constexpr int kOffFirstLeaves = 15290;
inline constexpr int kOffLastLeaves = 15330;
inline constexpr int kOffRecordFree = 15370;
inline constexpr int kOffDupFree = 15374;
inline constexpr int kOffTrimFlag = 15378;
inline constexpr int kOffDescription = 15380; // 60
inline constexpr int kOffVersion = 15440;     // 10
inline constexpr int kOffChunkFree = 15450;
inline constexpr int kNameSlot = 32;

inline constexpr char kSignature[] = "MyDB,Formatmark_Velto";
inline constexpr char kFormatVersion[] = "2.60";

// Index node header (DBINDEX), followed by the key array.
inline constexpr int kNodeSlots = 201;
inline constexpr int kNodeMaxEntries = 200;
inline constexpr int kNodeSplitLeft = 100;
inline constexpr int kNodeOffCount = 0;
inline constexpr int kNodeOffChildren = 4;
inline constexpr int kNodeOffRecords = 808;
inline constexpr int kNodeOffParent = 1612;
inline constexpr int kNodeOffSelf = 1616;
inline constexpr int kNodeOffPrev = 1620;
inline constexpr int kNodeOffNext = 1624;
inline constexpr int kNodeHeaderSize = 1628;
inline constexpr int kCharNodeHeaderSize = 1632;  // text nodes: 4 reserved bytes

// Duplicate block (24 bytes).
inline constexpr int kDupBlockSize = 24;
inline constexpr char kDupMarker[] = "fDUPKEY";
inline constexpr int kDupMarkerCompare = 7;

// Chunk segment header: next, capacity.
inline constexpr int kChunkHeaderSize = 8;
inline constexpr int kChunkFreeChainLimit = 1002;

inline int16_t LoadI16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int32_t LoadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreI16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }
inline void StoreI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// In-memory image of a duplicate block.
struct DupBlock {
    char marker[8] = {};
    int32_t record = -1;
    int32_t next = -1;
    int32_t prev = -1;
    int32_t last = -1;

    bool IsBlock() const { return std::memcmp(marker, kDupMarker, kDupMarkerCompare) == 0; }
    void Clear() { *this = DupBlock{}; }
    static DupBlock Make(int32_t record, int32_t next, int32_t prev, int32_t last) {
        DupBlock b;
        std::memcpy(b.marker, kDupMarker, sizeof kDupMarker);
        b.record = record;
        b.next = next;
        b.prev = prev;
        b.last = last;
        return b;
    }
};
static_assert(sizeof(DupBlock) == kDupBlockSize);

// Bytes of a field of each type code in a record (text: declared size).
inline int TypeSize(int type, int declared) {
    switch (type) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 4;
        case 4: return 8;
        case 5: return declared;
        case 6: return 1;
        case 7: return 8;
        case 8: return 4;
        default: return -1;
    }
}

}  // namespace recordstore
