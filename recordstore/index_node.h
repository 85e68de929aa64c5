// Field access to an index node image (DBINDEX header and key array).
#pragma once

#include <cstdint>
#include <cstring>

#include "recordstore/key_desc.h"
#include "recordstore/table_format.h"

namespace recordstore::node {

// None of these accessors checks its arguments: n must point to an image of the key's full
// nodeSize, and i must be a valid slot.
inline int32_t Count(const uint8_t* n) { return LoadI32(n + kNodeOffCount); }
// Children, records and keys are three separate arrays sharing one index, so moving an entry means
// moving all three.
inline int32_t Child(const uint8_t* n, int i) { return LoadI32(n + kNodeOffChildren + i * 4); }
inline int32_t Record(const uint8_t* n, int i) { return LoadI32(n + kNodeOffRecords + i * 4); }
inline int32_t Parent(const uint8_t* n) { return LoadI32(n + kNodeOffParent); }
inline int32_t Self(const uint8_t* n) { return LoadI32(n + kNodeOffSelf); }
inline int32_t Prev(const uint8_t* n) { return LoadI32(n + kNodeOffPrev); }
inline int32_t Next(const uint8_t* n) { return LoadI32(n + kNodeOffNext); }
// Leaf entries store -1 as their child, and entry 0 alone decides for the node.
inline bool IsLeaf(const uint8_t* n) { return Child(n, 0) < 0; }
inline const uint8_t* Key(const KeyDesc& d, const uint8_t* n, int i) { return n + d.keyOffset + i * d.slotSize; }
inline uint8_t* Key(const KeyDesc& d, uint8_t* n, int i) { return n + d.keyOffset + i * d.slotSize; }

// The setters change only the image in memory; the caller has to write it to the file.
inline void SetCount(uint8_t* n, int32_t v) { StoreI32(n + kNodeOffCount, v); }
inline void SetChild(uint8_t* n, int i, int32_t v) { StoreI32(n + kNodeOffChildren + i * 4, v); }
inline void SetRecord(uint8_t* n, int i, int32_t v) { StoreI32(n + kNodeOffRecords + i * 4, v); }
inline void SetParent(uint8_t* n, int32_t v) { StoreI32(n + kNodeOffParent, v); }
inline void SetSelf(uint8_t* n, int32_t v) { StoreI32(n + kNodeOffSelf, v); }
inline void SetPrev(uint8_t* n, int32_t v) { StoreI32(n + kNodeOffPrev, v); }
inline void SetNext(uint8_t* n, int32_t v) { StoreI32(n + kNodeOffNext, v); }
inline void SetKey(const KeyDesc& d, uint8_t* n, int i, const uint8_t* key) {
    // Copies a whole slot, so key must have slotSize readable bytes, including the terminator of a
    // Char key.
    std::memcpy(Key(d, n, i), key, static_cast<size_t>(d.slotSize));
}

}  // namespace recordstore::node
