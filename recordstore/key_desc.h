// What the store knows about one key once a table is open: its node type,
// slot layout and parts, and the key values and comparison built on them.
#pragma once

#include <cstdint>
#include <vector>

namespace recordstore {

// The six node types; every key over several fields uses Char.
enum class NodeKind { Bool, Short, Int, Float, Double, Char };

struct KeyPart {
    int field = 0;
    int type = 0;         // field type code
    int mode = 0;         // text comparison mode
    int start = 0;        // byte within the field (text parts)
    int length = 0;       // bytes of the part
    int fieldOffset = 0;  // the field's offset in the record image
};

struct KeyDesc {
    bool valid = false;
    int keyType = 0;      // KEY_DUPLICATE or KEY_UNIQUE
    NodeKind kind = NodeKind::Int;
    bool multi = false;   // over several fields
    int keyLen = 0;       // bytes of the key value (without the terminator)
    int slotSize = 0;     // bytes of one key slot in a node
    int keyOffset = 0;    // where the key array begins in a node
    int nodeSize = 0;     // bytes of one node on disk
    int headerSize = 0;   // the piece written alone when only the header changes
    std::vector<KeyPart> parts;
};

// Buffer large enough for any key value: 128 bytes and a terminator.
inline constexpr int kKeyBufferSize = 129;

// Builds the key's description from the schema in `header`; `valid` is false
// when the stored key does not describe a usable index.
KeyDesc DescribeKey(const uint8_t* header, const std::vector<int>& fieldOffsets,
                    int recordSize, int k);

// The key value of a record image, in slot form, into `out` (kKeyBufferSize
// bytes, zeroed first).
void ExtractKey(const KeyDesc& key, const uint8_t* record, uint8_t* out);

// A caller's search value into slot form. False when `forEqual` and a text
// is longer than the key (no value of the key can equal it).
bool BuildSearchValue(const KeyDesc& key, const void* value, bool forEqual, uint8_t* out);

// Negative, 0 or positive as a sorts before, with or after b.
int CompareKeys(const KeyDesc& key, const uint8_t* a, const uint8_t* b);

// Compares texts up to their terminators (at most `limit` bytes) in a mode:
// 1 exact bytes, 2 ignoring the case of A to Z; any other mode puts a first.
int CompareText(const uint8_t* a, const uint8_t* b, int limit, int mode);

// Bytes a key-only operation hands back: the slot's value, or the key text
// and its terminator for Char keys.
inline int KeyOutputSize(const KeyDesc& key) { return key.slotSize; }

}  // namespace recordstore
