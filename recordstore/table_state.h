// The private state of a CMyDB object and the internal operations the public
// calls are built on. The operations are split over files by concern:
// schema.cpp, record_buffer.cpp, index_node.cpp, index_tree.cpp,
// dup_chain.cpp, navigation.cpp, pattern.cpp, record_changes.cpp, chunks.cpp.
//
// Invariants of an open table, kept by the code that changes it:
//  1. `header` is the authority; it reaches the file only through Flush and
//     CloseDB (WriteHeader), and `headerChanged` is set whenever it differs.
//  2. Every node write goes through WriteNode/WriteNodeHeader/AppendNode and
//     every other write through WriteData, so the node cache always equals
//     the file for the nodes it holds. WriteNode may therefore write only the
//     bytes that differ from the cached image: the file ends up the same.
//  3. Every walk over file structures ends on damaged files: tree descents
//     by a depth limit, leaf chains by the key order (a neighbour leaf must
//     continue it), duplicate and chunk chains by step limits derived from
//     the file length, free lists by looking at a bounded number of entries.
//  4. A reader never takes damage for the end of a key's order (a damaged
//     table must not read as a smaller one). What navigation checks as it
//     goes: every node read from the file holds ascending keys and knows its
//     place; a descent's child names its parent and ends at its parent's
//     entry; a lookup lands between its neighbours; leaf neighbours link back
//     to each other, each leaf a walk passes ends at its parent's entry, and
//     the chain ends at the header's first and last leaves; duplicate blocks link back and the chain ends where its
//     head says; a record loaded holds its leaf entry's key; and a scan from
//     the first entry to the end reaches as many records as the header
//     counts. A failure sets moveDamaged (LastMoveDamaged).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/table_file.h"
#include "recordstore/cmydb.h"
#include "recordstore/key_desc.h"
#include "recordstore/node_cache.h"
#include "recordstore/table_format.h"

namespace recordstore {

struct KeyPosition {
    int32_t leaf = -1;
    int32_t index = -1;
    int32_t record = -1;
    DupBlock dup;  // the chain block the position stands on (record -1 outside a chain)
    int64_t steps = 0;  // chain steps since the position landed on its entry
    // Within a chain: where `dup` lies, and the chain's ends as the walk
    // found them (-1 when not known, as after RestorePosition), so that each
    // step can check the links it follows.
    int32_t block = -1;
    int32_t chainHead = -1;
    int32_t chainTail = -1;
};

// A piece of the record image as a trimmed record stores it: one text field
// (its length, then its bytes), or fields of fixed size that follow each
// other, copied as one.
struct FieldRun {
    bool text = false;
    int offset = 0;  // in the record image
    int size = 0;    // the text field's size, or the fields' bytes
};

struct SavedPosition {
    int32_t leaf = -1;
    int32_t index = -1;
    DupBlock dup;
};

// Where a search ended (SearchIndex).
struct SearchResult {
    int32_t leaf = -1;  // -1: empty tree, not ready, or damaged
    int index = 0;
    bool found = false;
    bool appended = false;
    int32_t record = -1;
    // Appended: the inner nodes above the leaf, from the root down, whose
    // last key the new value raises; -1 when there were more than fit.
    static constexpr int kSpineNodes = 8;
    int spineCount = 0;
    int32_t spine[kSpineNodes];
};

enum class Direction { Forward, Backward };

}  // namespace recordstore

struct CMyDB::State {
    State();

    // ---- life cycle and header (schema.cpp) ----
    void Init();
    int16_t H16(int offset) const { return recordstore::LoadI16(header.data() + offset); }
    int32_t H32(int offset) const { return recordstore::LoadI32(header.data() + offset); }
    void SetH16(int offset, int16_t v) { recordstore::StoreI16(header.data() + offset, v); }
    void SetH32(int offset, int32_t v) { recordstore::StoreI32(header.data() + offset, v); }
    int FieldCount() const { return H16(recordstore::kOffFieldCount); }
    int KeyCount() const { return H16(recordstore::kOffKeyCount); }
    int FieldType(int n) const { return H16(recordstore::kOffFieldTypes + n * 2); }
    int FieldSize(int n) const { return H16(recordstore::kOffFieldSizes + n * 2); }
    int32_t RecordCount() const { return H32(recordstore::kOffRecordCount); }
    int32_t Root(int k) const { return H32(recordstore::kOffRoots + k * 4); }
    int32_t FirstLeaf(int k) const { return H32(recordstore::kOffFirstLeaves + k * 4); }
    int32_t LastLeaf(int k) const { return H32(recordstore::kOffLastLeaves + k * 4); }
    bool Trimmed() const { return H16(recordstore::kOffTrimFlag) == 0; }
    bool FieldInRange(int n) const { return n >= 0 && n < FieldCount(); }
    bool KeyInRange(int k) const { return open && k >= 0 && k < KeyCount() && keys[k].valid; }
    std::string FieldName(int n) const;
    std::string KeyName(int k) const;
    // Prepares field offsets, key descriptions and buffers after create/open;
    // false when the schema in the header cannot describe a table.
    bool PrepareSchema();
    bool PrepareKeys();
    void WriteHeader();
    void SetError(const std::string& text) { error = text; }
    // Steps any walk may take before it is taken for a cycle.
    int64_t StepLimit(int64_t objectSize) const;
    int FindKeyLoose(const char* name) const;

    // ---- record buffer (record_buffer.cpp) ----
    int TrimRecord(const uint8_t* image, std::vector<uint8_t>& out) const;
    bool RestoreRecord(const uint8_t* in, int n, uint8_t* image) const;
    bool ReadRecordImage(int32_t position, std::vector<uint8_t>& image);
    // SetRecBuff: loads the record at `position` as the current record.
    bool LoadRecord(int32_t position, void* value, int len, bool directly);
    bool HasCurrentRecord() const;
    bool LoadIfStale();

    // ---- nodes (index_node.cpp) ----
    recordstore::NodePtr ReadNode(const recordstore::KeyDesc& key, int32_t position);
    void WriteNode(const recordstore::KeyDesc& key, const recordstore::NodeImage& node);
    void WriteNode(const recordstore::KeyDesc& key, recordstore::NodeImage&& node);
    void WriteNodeHeader(const recordstore::KeyDesc& key, const recordstore::NodeImage& node, int bytes);
    // Sets the key of entry `index` of the node at `position` to `value`,
    // writing only the bytes that change; the node is changed in the cache in
    // place, not copied. False when the node cannot be read.
    bool WriteNodeKey(const recordstore::KeyDesc& key, int32_t position, int index, const uint8_t* value);
    // WriteNodeKey on the cache's own image of the node (NodeCache::Mutable).
    bool WriteKeyInto(const recordstore::KeyDesc& key, recordstore::NodeImage& image, int32_t position, int index,
                      const uint8_t* value);
    int32_t AppendNode(const recordstore::KeyDesc& key, recordstore::NodeImage& node);
    // Writes anything but a node; a cached node it overlaps (only possible in
    // a damaged file) is dropped.
    void WriteData(int64_t position, const void* data, int64_t n);
    bool ReadBlock(int32_t position, recordstore::DupBlock& block);
    void WriteBlock(int32_t position, const recordstore::DupBlock& block);

    // ---- tree (index_tree.cpp) ----
    recordstore::SearchResult SearchIndex(int k, const uint8_t* value, bool raiseMax);
    // What SearchIndex(k, value, false) gives for a value above every key,
    // found from the last leaf up, with no descent: true and `result` set
    // when the value goes after the last key and the right edge checks out;
    // false otherwise (the caller searches as usual).
    bool SearchAboveLast(int k, const uint8_t* value, recordstore::SearchResult& result);
    // Raises the last keys of the spine a search for an appended value
    // passed to `value`, as SearchIndex(k, value, true) would; false when
    // the search kept no spine or a node of it cannot be read.
    bool RaiseSpine(int k, const recordstore::SearchResult& result, const uint8_t* value);
    bool InsertIndex(int k, const uint8_t* value, int32_t record, int32_t leaf, int index);
    // `image`: the cache's own image of the leaf (NodeCache::Mutable).
    bool InsertInPlace(const recordstore::KeyDesc& key, int k, int32_t leafPos, int index, const uint8_t* value,
                       int32_t record, recordstore::NodeImage& image);
    bool DeleteIndex(int k, const uint8_t* value);
    int FindInNode(const recordstore::KeyDesc& key, const uint8_t* node, const uint8_t* value) const;

    // ---- duplicate chains (dup_chain.cpp) ----
    bool InsertDupIndex(int k, int32_t leaf, int index, int32_t record);
    bool DeleteDupIndex(int k, int32_t leaf, int index, bool nodeGiven);
    int32_t PlaceDupBlock();
    // Sets one leaf entry's record position; `headerOnly` writes the 1628-byte
    // node header, else the piece a deletion writes (text nodes: 1632 bytes).
    bool SetLeafRecord(int k, int32_t leaf, int index, int32_t record, bool headerOnly = false);
    int64_t ChainLimit() const;
    bool UnlinkBlock(int k, int32_t leaf, int index, int32_t removedPosition,
                     const recordstore::DupBlock& removed);

    // ---- navigation (navigation.cpp) ----
    // Chooses the live entry from (leaf, index) on in `direction` and fills
    // `out` with the landed position. False when none is left.
    bool Walk(int k, int32_t leaf, int index, recordstore::Direction direction,
              recordstore::KeyPosition& out);
    recordstore::NodePtr NeighbourLeaf(int k, const uint8_t* from, recordstore::Direction direction);
    // Whether a leaf's last key is its parent's entry for it (the entry holds
    // the largest key below it): a leaf whose entry count shrank by damage
    // would hide its last entries. Damaged when not.
    bool LeafEndsAtItsEntry(int k, const uint8_t* leaf);
    // Steps through one duplicate chain before it is taken for a cycle:
    // generous, since a caller may step back and forth within a chain.
    int64_t ChainStepLimit() const { return 4 * ChainLimit() + 10000; }
    bool Land(int k, recordstore::Direction direction, recordstore::KeyPosition& position);
    bool Commit(int k, const recordstore::KeyPosition& position, bool loadRecord, void* buf, int len);
    bool MoveFirst(int k, recordstore::KeyPosition& out);
    bool MoveLast(int k, recordstore::KeyPosition& out);
    bool MoveNext(int k, recordstore::KeyPosition& out);
    bool MovePrev(int k, recordstore::KeyPosition& out);
    enum class Lookup { Equal, GreaterEqual, Greater, LessEqual, Less };
    bool MoveByValue(int k, const void* value, Lookup how, recordstore::KeyPosition& out);
    bool CopyKeyAt(int k, const recordstore::KeyPosition& position, void* key);
    bool NavigationReady(int k);
    // Whether the landing of a lookup at (leaf, index) for `value` agrees
    // with the neighbouring leaves: no key before it at or above the value,
    // none from it on below. Damaged when not.
    bool LandingAgrees(int k, int32_t leaf, int index, const uint8_t* value);
    // Whether `out` is the first live record of key k's order.
    bool AtFirstEntry(int k, const recordstore::KeyPosition& out);
    // Counting for the check of a whole scan (invariant 4).
    void StartScan(int k, bool fromFirst);
    void CountScanStep(int k);
    bool EndScan(int k);
    // Marks the positioning call under way as failed on damage, not at the
    // end of the key's order; false, for returning.
    bool Damaged(const std::string& what);

    // ---- changes (record_changes.cpp) ----
    bool InsertRecord(const void* record, int len, std::vector<uint8_t>* stored);
    // Searches every key for the image's values into `searches` and
    // `keyValues`; false when a unique key refuses them or a tree is damaged.
    bool UniquenessPass(const uint8_t* image);
    bool DeleteRecord(bool freeChunks);
    int32_t NextAutoinc(int field);
    int32_t PlaceRecordSlot(int size);
    void FreeRecordSlot(int32_t position);

    // ---- chunks (chunks.cpp) ----
    int32_t TakeFreeSegment(int32_t& capacity);
    void WriteChunkPiece(const uint8_t* data, int64_t len);
    // WriteData of chunk bytes at the end of the file, taking `taking`'s
    // bytes when these are they.
    void WriteChunkEnd(int64_t position, const uint8_t* data, int64_t n);
    // False when the chain is damaged (a segment outside the file) or a read
    // comes back short; `buf` is then partly filled.
    bool ReadChunkPiece(uint8_t* buf, int64_t len);
    void FreeChunkChain(int32_t first);
    bool ChunkFieldOk(int field) const;

    platform::TableFile file;
    bool open = false;
    bool ready = false;
    bool headerChanged = false;
    bool trim = true;
    std::string version;
    std::string error;
    int openError = 0;  // errno value of the last failed file open
    std::string scratch;
    std::vector<uint8_t> header;
    std::vector<uint8_t> headerInFile;  // as last read or written
    int32_t recordSize = 0;
    std::vector<uint8_t> readBuf;
    std::vector<uint8_t> writeBuf;
    std::vector<int> fieldOffsets;
    std::vector<recordstore::FieldRun> fieldRuns;  // the image's fields in order, for RestoreRecord
    // Scratch buffers reused by every record read and write.
    std::vector<uint8_t> packed;
    std::vector<uint8_t> loaded;
    std::vector<recordstore::SearchResult> searches;
    std::vector<uint8_t> keyValues;  // kMaxKeys values of kKeyBufferSize bytes
    recordstore::KeyDesc keys[recordstore::kMaxKeys];

    int curKey = -1;
    recordstore::KeyPosition pos[recordstore::kMaxKeys];
    bool stale = false;
    bool direct = false;
    bool moveDamaged = false;  // the last positioning call met damage
    // The leaf a walk landed on, for the commit of the same call to check
    // the record against without looking the node up again; reset there.
    recordstore::NodePtr landedLeaf;
    // A scan of a key from its first entry: records reached so far, and the
    // change count when it began (a change of the table voids the count).
    bool scanWhole[recordstore::kMaxKeys] = {};
    int64_t scanRows[recordstore::kMaxKeys] = {};
    uint64_t scanChanges[recordstore::kMaxKeys] = {};
    uint64_t changes = 0;  // inserts, deletions and updates since the open
    // `changes` when pos[k] was set: a chain changed since then no longer
    // agrees with the cursor's copy of its block, so its links are not checked.
    uint64_t posChanges[recordstore::kMaxKeys] = {};
    bool updating = false;

    // Chunk cursor: the segment at hand and the bytes of it consumed.
    int32_t segment = -1;       // its position; -1 while a new one is due at the end
    int32_t segmentNext = -1;
    int32_t segmentCapacity = 0;
    int64_t consumed = 0;
    // The buffer of the AppendChunk at hand that may be taken, or null.
    std::vector<uint8_t>* taking = nullptr;
    int chunkField = -1;
    int64_t chunkTotal = 0;
    bool chunkMarks[recordstore::kMaxFields] = {};

    std::string pattern;
    int likeMode = 2;
    recordstore::SavedPosition saved[recordstore::kMaxKeys];

    // At most this many bytes of nodes are cached, whatever the table's size.
    recordstore::NodeCache nodes{8u << 20};
};
