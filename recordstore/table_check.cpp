/*
 * Walks the structures of a table file and gathers lines of text for the broken rules it meets.
 * RunCheck opens the file and runs a TableChecker on it; the public functions differ in the
 * visitor, the open mode and whether the keys are walked. The header comes first, because it fills
 * the members the later steps rely on: field offsets, record size, key count and trimming mode.
 * Each key is then followed level by level to its leaves, and from there into duplicate chains,
 * records and chunk chains. The free lists come last.
 */
#include "recordstore/table_check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "platform/system_error.h"
#include "platform/table_file.h"
#include "recordstore/index_node.h"
#include "recordstore/key_desc.h"
#include "recordstore/table_format.h"

namespace recordstore {
namespace {

constexpr int kMaxTreeDepth = 40;
constexpr int kTrimmedFreeLink = 6;  // a freed trimmed slot: i16 length, i32 link

// Longer text is cut to 511 characters plus the terminator, since vsnprintf never writes past the
// size it is given. The arguments must match the format exactly, which is why 64-bit values are
// cast to long long for %lld.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Serves one run over one open file. It holds the file and the visitor by reference, so both must
// outlive it; RunCheck ensures this by using the checker within a single expression.
class TableChecker {
public:
    TableChecker(platform::TableFile& file, const RecordVisitor& visit)
        : file_(file), visit_(visit), length_(file.Length()) {}

    std::vector<std::string> Run(bool withKeys) {
        // The later checks index by keyCount_ and use fieldOffsets_, recordSize_ and trimmed_,
        // which are set only by CheckHeader. When it returns false those values cannot be relied
        // on, so nothing else is walked.
        if (CheckHeader()) {
            for (int k = 0; withKeys && k < keyCount_; ++k) CheckKey(k);
            CheckRecordFreeList();
            CheckDupFreeList();
            // CheckHeader does not look at this list head; the walk itself reports a bad one. The
            // -1 stands for having no data length to satisfy, so the list is followed to its end.
            CheckChunkList(LoadI32(header_ + kOffChunkFree), "chunk free list", -1);
        }
        return problems_;
    }

private:
    // Past 200 lines new problems are dropped but the walks go on, so callers must not take the
    // number of lines as the number of faults.
    void Problem(std::string text) {
        // A badly damaged file would otherwise give one line per object.
        if (problems_.size() < 200) problems_.push_back(std::move(text));
    }
    // The object must lie wholly behind the header and end no later than the file does. The sum is
    // made in 64 bits: a damaged link near 2147483647 plus a size would overflow 32 bits and could
    // pass as a small position.
    bool InHeap(int64_t position, int64_t size) const {
        return position >= kHeaderSize && size >= 0 && position + size <= length_;
    }
    // An upper bound on how many objects of this size fit in the file, with a little slack. A
    // 1000-byte file and 100-byte objects give 12; a walk that meets more than that must be going
    // round.
    int64_t Limit(int64_t objectSize) const { return length_ / objectSize + 2; }
    bool ReadExactly(int64_t position, void* buffer, int64_t n) {
        return file_.ReadAt(position, buffer, n) == n;
    }
    int16_t H16(int offset) const { return LoadI16(header_ + offset); }
    int32_t H32(int offset) const { return LoadI32(header_ + offset); }

    bool CheckHeader();
    bool CheckSchema();
    void CheckKey(int k);
    bool CheckLevel(int k, const KeyDesc& key, std::vector<int32_t>& level, std::vector<int32_t>& below,
                    std::unordered_set<int32_t>& seen, bool& leaves);
    int64_t CheckLeafEntries(int k, const KeyDesc& key, const uint8_t* n);
    int64_t CheckDupChain(int k, const KeyDesc& key, int32_t first, const uint8_t* leafKey);
    void CheckRecord(int k, const KeyDesc& key, int32_t position, const uint8_t* leafKey);
    bool ReadRecord(int32_t position, std::vector<uint8_t>& image);
    void CheckChunkList(int32_t first, const std::string& what, int64_t dataLength);
    void CheckRecordFreeList();
    void CheckDupFreeList();

    platform::TableFile& file_;
    const RecordVisitor& visit_;
    const int64_t length_;
    uint8_t header_[kHeaderSize] = {};
    int fieldCount_ = 0;
    int keyCount_ = 0;
    int32_t recordSize_ = 0;
    bool trimmed_ = false;
    std::vector<int> fieldOffsets_;
    std::vector<std::string> problems_;
    // CheckKey resets it, CheckLevel adds to it on the leaf level, and CheckKey compares it with
    // the record count at the end.
    int64_t live_ = 0;  // live entries of the key being checked
};

// Returns false only when the header cannot be read or the schema does not hold. Other findings,
// such as a negative record count or a bad list head, are reported and still return true, because
// the walks that follow test positions themselves.
bool TableChecker::CheckHeader() {
    if (length_ < kHeaderSize || !ReadExactly(0, header_, kHeaderSize)) {
        Problem(Format("file of %lld bytes is shorter than the %d-byte header",
                       static_cast<long long>(length_), kHeaderSize));
        return false;
    }
    // The format's version text is the table's signature: without it the
    // header was overwritten, whatever the other fields say.
    const char* version = reinterpret_cast<const char*>(header_ + kOffVersion);
    if (strnlen(version, 10) == 0) Problem("header: the format version text is missing");
    if (!CheckSchema()) return false;
    const int32_t records = H32(kOffRecordCount);
    if (records < 0) Problem(Format("header: record count %d is negative", records));
    const int16_t trim = H16(kOffTrimFlag);
    if (trim != 0 && trim != -1) Problem(Format("header: record trimming flag %d is neither 0 nor -1", trim));
    // Zero means trimmed and -1 means fixed-size slots. Any other value has just been reported and
    // is handled as fixed-size from here on.
    trimmed_ = trim == 0;
    for (int k = 0; k < keyCount_; ++k) {
        const KeyDesc key = DescribeKey(header_, fieldOffsets_, recordSize_, k);
        const int32_t heads[3] = {H32(kOffRoots + k * 4), H32(kOffFirstLeaves + k * 4), H32(kOffLastLeaves + k * 4)};
        // An empty index has -1 in all three places. If only some are -1, the key is not taken as
        // empty, and each -1 is then reported as a position outside the heap.
        const bool empty = heads[0] == -1 && heads[1] == -1 && heads[2] == -1;
        if (!key.valid) continue;
        if (empty) continue;
        for (const int32_t head : heads)
            if (!InHeap(head, key.nodeSize))
                Problem(Format("key %d: header node position %d outside the heap", k, head));
    }
    const int32_t recordFree = H32(kOffRecordFree), dupFree = H32(kOffDupFree);
    if (recordFree != -1 && !InHeap(recordFree, 2))
        Problem(Format("header: record free list head %d outside the heap", recordFree));
    if (dupFree != -1 && !InHeap(dupFree, kDupBlockSize))
        Problem(Format("header: duplicate free list head %d outside the heap", dupFree));
    return true;
}

// Fills fieldOffsets_ and recordSize_ on the way, which DescribeKey needs as input, so the fields
// must be handled before the keys.
bool TableChecker::CheckSchema() {
    fieldCount_ = H16(kOffFieldCount);
    keyCount_ = H16(kOffKeyCount);
    if (fieldCount_ < 1 || fieldCount_ > kMaxFields) {
        Problem(Format("header: field count %d outside 1..%d", fieldCount_, kMaxFields));
        return false;
    }
    if (keyCount_ < 1 || keyCount_ > kMaxKeys) {
        Problem(Format("header: key count %d outside 1..%d", keyCount_, kMaxKeys));
        return false;
    }
    // A bad field does not end the loop, so that one run reports all the bad fields.
    bool sound = true;
    int32_t size = 0;
    for (int n = 0; n < fieldCount_; ++n) {
        const int type = H16(kOffFieldTypes + n * 2), declared = H16(kOffFieldSizes + n * 2);
        const int expected = TypeSize(type, declared);
        if (expected < 0 || (type == 5 && (declared < 1 || declared > kMaxTextField)) || expected != declared) {
            Problem(Format("header: field %d has type %d and size %d", n, type, declared));
            sound = false;
        }
        // A field starts where the declared sizes before it end: sizes 4, 20 and 8 give offsets 0,
        // 4 and 24, and a record size of 32.
        fieldOffsets_.push_back(size);
        size += declared;
    }
    recordSize_ = H32(kOffRecordSize);
    if (recordSize_ != size) {
        Problem(Format("header: record size %d is not the sum %d of the field sizes", recordSize_, size));
        sound = false;
    }
    // Keys are described only from fields that passed, and the loop stops at the first key that
    // fails.
    for (int k = 0; sound && k < keyCount_; ++k) {
        if (!DescribeKey(header_, fieldOffsets_, recordSize_, k).valid) {
            Problem(Format("header: key %d does not describe an index", k));
            sound = false;
        }
    }
    return sound;
}

// Goes through the tree breadth first: `level` holds the node positions of one depth from left to
// right, and `below` collects those of the next. The walk ends at the leaves, where the header's
// leaf ends and the live count can be compared.
void TableChecker::CheckKey(int k) {
    const KeyDesc key = DescribeKey(header_, fieldOffsets_, recordSize_, k);
    const int32_t root = H32(kOffRoots + k * 4);
    const int32_t records = H32(kOffRecordCount);
    if (root == -1) {
        if (records > 0) Problem(Format("key %d: empty index but %d records", k, records));
        return;
    }
    if (!InHeap(root, key.nodeSize)) return;  // reported with the header
    uint8_t parent[4];
    if (ReadExactly(root + kNodeOffParent, parent, 4) && LoadI32(parent) != -1)
        Problem(Format("key %d: root at %d has parent %d", k, root, LoadI32(parent)));
    std::vector<int32_t> level{root}, below;
    // Shared by all levels of this key, so a child link leading back to a higher level is caught
    // as well as two links to one node.
    std::unordered_set<int32_t> seen;
    live_ = 0;
    for (int depth = 0; !level.empty(); ++depth) {
        // Depths 0 to 39 are checked; a tree that still has nodes at depth 40 is given up.
        if (depth == kMaxTreeDepth) {
            Problem(Format("key %d: tree deeper than %d levels", k, kMaxTreeDepth));
            return;
        }
        bool leaves = false;
        // After a failed level the live count is only partial, so the comparison with the record
        // count is skipped too.
        if (!CheckLevel(k, key, level, below, seen, leaves)) return;
        if (leaves) {
            if (level.front() != H32(kOffFirstLeaves + k * 4))
                Problem(Format("key %d: header first leaf %d is not the leftmost leaf %d", k,
                               H32(kOffFirstLeaves + k * 4), level.front()));
            if (level.back() != H32(kOffLastLeaves + k * 4))
                Problem(Format("key %d: header last leaf %d is not the rightmost leaf %d", k,
                               H32(kOffLastLeaves + k * 4), level.back()));
            break;
        }
        // CheckLevel appends to `below`, so it must be empty before the next round or nodes of an
        // older level would be visited again.
        level.swap(below);
        below.clear();
    }
    if (live_ != records)
        Problem(Format("key %d: %lld live entries but the header counts %d records", k,
                       static_cast<long long>(live_), records));
}

// Checks one level of the tree, left to right, and collects the level below.
bool TableChecker::CheckLevel(int k, const KeyDesc& key, std::vector<int32_t>& level, std::vector<int32_t>& below,
                              std::unordered_set<int32_t>& seen, bool& leaves) {
    std::vector<uint8_t> n(static_cast<size_t>(key.nodeSize)), child(static_cast<size_t>(key.nodeSize));
    // Kept outside the node loop, so the first key of a node is compared with the last key of its
    // left neighbour. If one leaf ends with 20 and the next starts with 20, that is reported:
    // equal keys share one entry and a duplicate chain.
    std::vector<uint8_t> lastKey(static_cast<size_t>(key.slotSize));
    bool haveLastKey = false;
    const int64_t limit = Limit(key.nodeSize);
    for (size_t i = 0; i < level.size(); ++i) {
        const int32_t at = level[i];
        if (!seen.insert(at).second || static_cast<int64_t>(seen.size()) > limit) {
            Problem(Format("key %d: node at %d is reached twice", k, at));
            return false;
        }
        if (!ReadExactly(at, n.data(), key.nodeSize)) return false;
        const uint8_t* p = n.data();
        const int count = node::Count(p);
        // The count bounds the entry loops below and in CheckLeafEntries, so a value out of range
        // must end the walk before any entry is read from the node buffer.
        if (count < 1 || count > kNodeMaxEntries) {
            Problem(Format("key %d: node at %d has entry count %d outside 1..%d", k, at, count, kNodeMaxEntries));
            return false;
        }
        if (node::Self(p) != at) Problem(Format("key %d: node at %d names itself %d", k, at, node::Self(p)));
        // The expected neighbours come from the order in which the parents list their children.
        // For a level 4096, 8192, 12288 the middle node must name 4096 and 12288, and the outer
        // ends must name -1.
        const int32_t prev = i == 0 ? -1 : level[i - 1], next = i + 1 == level.size() ? -1 : level[i + 1];
        if (node::Prev(p) != prev)
            Problem(Format("key %d: node at %d has previous %d, expected %d", k, at, node::Prev(p), prev));
        if (node::Next(p) != next)
            Problem(Format("key %d: node at %d has next %d, expected %d", k, at, node::Next(p), next));
        // The first node decides for the whole level. A node that disagrees is reported, and its
        // entries are still read the way the level demands.
        if (i == 0) leaves = node::IsLeaf(p);
        else if (node::IsLeaf(p) != leaves) Problem(Format("key %d: node at %d mixes leaves and inner nodes", k, at));
        for (int e = 0; e < count; ++e) {
            const uint8_t* value = node::Key(key, p, e);
            if (haveLastKey && CompareKeys(key, lastKey.data(), value) >= 0)
                Problem(Format("key %d: node at %d entry %d is not above the key before it", k, at, e));
            std::memcpy(lastKey.data(), value, lastKey.size());
            haveLastKey = true;
            if (leaves) continue;
            const int32_t c = node::Child(p, e);
            if (!InHeap(c, key.nodeSize)) {
                Problem(Format("key %d: node at %d entry %d has child %d outside the heap", k, at, e, c));
                return false;
            }
            if (!ReadExactly(c, child.data(), key.nodeSize)) return false;
            const int childCount = node::Count(child.data());
            if (node::Parent(child.data()) != at)
                Problem(Format("key %d: node at %d has parent %d, expected %d", k, c, node::Parent(child.data()), at));
            // An inner entry's key is an upper bound for its child: under an entry of 50 the child
            // may end at 50 but not at 51. The child's count is tested first, because it selects
            // the slot to read; a bad count is reported when the child's own level is checked.
            if (childCount >= 1 && childCount <= kNodeMaxEntries &&
                CompareKeys(key, node::Key(key, child.data(), childCount - 1), value) > 0)
                Problem(Format("key %d: node at %d holds keys above its parent's entry", k, c));
            below.push_back(c);
        }
        if (leaves) live_ += CheckLeafEntries(k, key, p);
    }
    return true;
}

// Returns the number of live records under one leaf. An entry with record -1 is dead: its key
// still takes part in the ordering, but it counts nothing. A leaf with one dead entry, one single
// record and one chain of 4 blocks gives 0 + 1 + 4 = 5.
int64_t TableChecker::CheckLeafEntries(int k, const KeyDesc& key, const uint8_t* n) {
    int64_t live = 0;
    for (int e = 0; e < node::Count(n); ++e) {
        const int32_t record = node::Record(n, e);
        if (record == -1) continue;
        if (!InHeap(record, 2)) {
            Problem(Format("key %d: leaf at %d entry %d points at %d outside the heap", k, node::Self(n), e, record));
            continue;
        }
        DupBlock block;
        // An entry points either at a record or at the first block of a duplicate chain, and only
        // the bytes there tell which. A short read is no error here: a small record at the end of
        // the file may have fewer bytes behind it than a block needs.
        if (file_.ReadAt(record, &block, kDupBlockSize) == kDupBlockSize && block.IsBlock()) {
            if (key.keyType != 1) Problem(Format("key %d: unique key with a duplicate chain at %d", k, record));
            live += CheckDupChain(k, key, record, node::Key(key, n, e));
            continue;
        }
        CheckRecord(k, key, record, node::Key(key, n, e));
        ++live;
    }
    return live;
}

// Returns the number of blocks passed, also when the chain breaks off, so the live count covers
// what was reachable. No set of positions is kept; a cycle is noticed when the count exceeds what
// the file could hold.
int64_t TableChecker::CheckDupChain(int k, const KeyDesc& key, int32_t first, const uint8_t* leafKey) {
    int64_t count = 0;
    int32_t at = first, prev = -1, firstLast = -1;
    const int64_t limit = Limit(kDupBlockSize);
    for (; at != -1; ++count) {
        DupBlock block;
        if (count > limit) {
            Problem(Format("key %d: duplicate chain from %d does not end", k, first));
            return count;
        }
        if (!InHeap(at, kDupBlockSize) || file_.ReadAt(at, &block, kDupBlockSize) != kDupBlockSize ||
            !block.IsBlock()) {
            Problem(Format("key %d: duplicate chain from %d reaches %d, which is no block", k, first, at));
            return count;
        }
        if (block.prev != prev)
            Problem(Format("key %d: duplicate block at %d has previous %d, expected %d", k, at, block.prev, prev));
        // The first block also names the last one. In a chain 500, 700, 900 it must name 900,
        // which is what `prev` holds once the loop has met the -1 link.
        if (at == first) firstLast = block.last;
        if (InHeap(block.record, 2)) CheckRecord(k, key, block.record, leafKey);
        else Problem(Format("key %d: duplicate block at %d points at %d outside the heap", k, at, block.record));
        prev = at;
        at = block.next;
    }
    if (firstLast != prev)
        Problem(Format("key %d: duplicate chain from %d names %d its last block, but it ends at %d", k, first,
                       firstLast, prev));
    return count;
}

// Builds the full record image, with each field at its fixed offset, from either slot form.
// Returns false when the bytes cannot be a record; the caller does the reporting.
bool TableChecker::ReadRecord(int32_t position, std::vector<uint8_t>& image) {
    // Zeroed first, so that the unused tail of a shortened text field is zero in the image.
    image.assign(static_cast<size_t>(recordSize_), 0);
    if (!trimmed_) return InHeap(position, recordSize_) && ReadExactly(position, image.data(), recordSize_);
    uint8_t prefix[2];
    if (!ReadExactly(position, prefix, 2)) return false;
    const int length = LoadI16(prefix);
    // The stored length includes its own two bytes, so 2 is the least possible value and the
    // packed fields take length - 2 bytes.
    if (length < 2 || !InHeap(position, length)) return false;
    std::vector<uint8_t> packed(static_cast<size_t>(length - 2));
    if (!ReadExactly(position + 2, packed.data(), length - 2)) return false;
    size_t at = 0;
    for (int f = 0; f < fieldCount_; ++f) {
        const int type = H16(kOffFieldTypes + f * 2), size = H16(kOffFieldSizes + f * 2);
        uint8_t* field = image.data() + fieldOffsets_[static_cast<size_t>(f)];
        int bytes = size;
        // Only type 5 is stored shortened, with an i16 byte count in front; other types take their
        // declared size. A 4-byte field followed by a text of 3 bytes packs into 4 + 2 + 3 = 9
        // bytes, in a slot of length 11.
        if (type == 5) {
            if (at + 2 > packed.size()) return false;
            bytes = LoadI16(packed.data() + at);
            at += 2;
            if (bytes < 0 || bytes > size) return false;
        }
        if (at + static_cast<size_t>(bytes) > packed.size()) return false;
        std::memcpy(field, packed.data() + at, static_cast<size_t>(bytes));
        at += static_cast<size_t>(bytes);
    }
    // The fields must use up the slot exactly; leftover bytes mean that it does not hold a record
    // of this schema.
    return at == packed.size();
}

void TableChecker::CheckRecord(int k, const KeyDesc& key, int32_t position, const uint8_t* leafKey) {
    std::vector<uint8_t> image;
    if (!ReadRecord(position, image)) {
        Problem(Format("key %d: record slot at %d is not a record", k, position));
        return;
    }
    uint8_t value[kKeyBufferSize];
    ExtractKey(key, image.data(), value);
    if (CompareKeys(key, value, leafKey) != 0)
        Problem(Format("key %d: record at %d does not hold its leaf's key", k, position));
    // Every key leads to the same records, so the chunk chains and the visitor are handled under
    // key 0 only. Otherwise a table with three keys would check and visit each record three times.
    if (k != 0) return;
    for (int f = 0; f < fieldCount_; ++f) {
        if (H16(kOffFieldTypes + f * 2) != 7) continue;
        const uint8_t* field = image.data() + fieldOffsets_[static_cast<size_t>(f)];
        // A type 7 field holds the position of its first chunk segment, then the data length. A
        // position below 1 means no chain, which is right only with length 0.
        const int32_t first = LoadI32(field), total = LoadI32(field + 4);
        const std::string what = Format("record at %d field %d", position, f);
        if (total < 0) Problem(what + Format(": chunk length %d is negative", total));
        else if (first >= 1) CheckChunkList(first, what, total);
        else if (total != 0) Problem(what + Format(": chunk length %d without a chain", total));
    }
    // The image belongs to this call, so the visitor must copy whatever it wants to keep. It is
    // also called for a record whose key mismatch was just reported.
    if (visit_) visit_(image.data(), recordSize_);
}

// A chunk chain (dataLength >= 0) or the chunk free list (dataLength -1).
void TableChecker::CheckChunkList(int32_t first, const std::string& what, int64_t dataLength) {
    std::unordered_set<int32_t> seen;
    int64_t capacity = 0;
    const int64_t limit = Limit(kChunkHeaderSize);
    // A link below 1 ends the list, so both 0 and -1 are accepted as terminators.
    for (int32_t at = first; at >= 1;) {
        if (!seen.insert(at).second || static_cast<int64_t>(seen.size()) > limit) {
            Problem(what + Format(": chunk chain from %d runs in a cycle at %d", first, at));
            return;
        }
        uint8_t segment[kChunkHeaderSize];
        if (!InHeap(at, kChunkHeaderSize) || !ReadExactly(at, segment, kChunkHeaderSize)) {
            Problem(what + Format(": chunk segment at %d outside the heap", at));
            return;
        }
        const int32_t next = LoadI32(segment), room = LoadI32(segment + 4);
        // The header was shown to fit above; this tests the header and its capacity together, so a
        // huge capacity cannot be added to the sum.
        if (room < 0 || !InHeap(at, kChunkHeaderSize + static_cast<int64_t>(room))) {
            Problem(what + Format(": chunk segment at %d with capacity %d passes the end of the file", at, room));
            return;
        }
        capacity += room;
        // A chain is followed only as far as its data needs. For 250 bytes in segments of 100 the
        // sums are 100, 200 and 300, so it stops at the third and does not look at that one's
        // link.
        if (dataLength >= 0 && capacity >= dataLength) break;
        at = next;
    }
    if (dataLength >= 0 && capacity < dataLength)
        Problem(what + Format(": chunk chain from %d holds %lld of its %lld bytes", first,
                              static_cast<long long>(capacity), static_cast<long long>(dataLength)));
}

// A freed slot holds the link to the next one: at offset 0 in fixed-size slots, and at offset 2 in
// trimmed ones, where the slot length stays in front.
void TableChecker::CheckRecordFreeList() {
    std::unordered_set<int32_t> seen;
    const int64_t limit = Limit(2);
    for (int32_t at = H32(kOffRecordFree); at >= 1;) {
        if (!seen.insert(at).second || static_cast<int64_t>(seen.size()) > limit) {
            Problem(Format("record free list runs in a cycle at %d", at));
            return;
        }
        uint8_t slot[kTrimmedFreeLink];
        const int linkAt = trimmed_ ? 2 : 0;
        if (!InHeap(at, linkAt + 4) || !ReadExactly(at, slot, linkAt + 4)) {
            Problem(Format("record free list reaches %d outside the heap", at));
            return;
        }
        // A trimmed slot must be long enough for its own length and link, 6 bytes, and must end
        // inside the file.
        if (trimmed_ && (LoadI16(slot) < kTrimmedFreeLink || !InHeap(at, LoadI16(slot)))) {
            Problem(Format("record free list slot at %d has length %d", at, LoadI16(slot)));
            return;
        }
        at = LoadI32(slot + linkAt);
    }
}

void TableChecker::CheckDupFreeList() {
    std::unordered_set<int32_t> seen;
    const int64_t limit = Limit(kDupBlockSize);
    for (int32_t at = H32(kOffDupFree); at >= 1;) {
        if (!seen.insert(at).second || static_cast<int64_t>(seen.size()) > limit) {
            Problem(Format("duplicate free list runs in a cycle at %d", at));
            return;
        }
        uint8_t link[4];
        // The whole block must fit in the heap although only its link, the first four bytes, is
        // read.
        if (!InHeap(at, kDupBlockSize) || !ReadExactly(at, link, 4)) {
            Problem(Format("duplicate free list reaches %d outside the heap", at));
            return;
        }
        at = LoadI32(link);
    }
}

}  // namespace

std::vector<std::string> CheckTable(const char* path) { return CheckTable(path, RecordVisitor{}); }

namespace {

// Failures to open or read come back as a line of text like any other problem, so callers have one
// kind of result to handle.
std::vector<std::string> RunCheck(const char* path, const RecordVisitor& visit, bool withKeys, int mode) {
    platform::TableFile file(64);
    const int error = file.Open(path ? path : "", mode);
    if (error == EBADMSG) return {"its journal is damaged: the table cannot be read as its last checkpoint left it"};
    if (error != 0)
        return {Format("cannot open the table (%s)", platform::ErrorMessage(static_cast<uint32_t>(error)).c_str())};
    try {
        return TableChecker(file, visit).Run(withKeys);
    } catch (const std::exception& failure) {
        return {Format("cannot read the table (%s)", failure.what())};
    }
}

}  // namespace

std::vector<std::string> CheckTable(const char* path, const RecordVisitor& visit) {
    return RunCheck(path, visit, true, platform::kTableModeShared);
}

std::vector<std::string> CheckTable(const char* path, const RecordVisitor& visit, int mode) {
    return RunCheck(path, visit, true, mode);
}

// The empty visitor is never reached, because records are read only during the walk of the keys,
// which is switched off here.
std::vector<std::string> CheckTableHeader(const char* path) {
    return RunCheck(path, RecordVisitor{}, false, platform::kTableModeShared);
}

}  // namespace recordstore
