// Duplicate chains of KEY_DUPLICATE keys: adding a record to an entry and
// removing the current record from a chain.
#include <cstring>
#include <deque>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// Blocks read and changed during one chain operation, written back once each.
class BlockSet {
public:
    explicit BlockSet(CMyDB::State& s) : s_(s) {}
    // Returns one shared copy per position, so two roles that fall on the same block, such as head
    // and tail, edit the same bytes instead of overwriting each other. Gives nullptr when the
    // position cannot be read or holds no block.
    DupBlock* Get(int32_t position) {
        for (auto& entry : blocks_)
            if (entry.first == position) return &entry.second;
        DupBlock block;
        if (!s_.ReadBlock(position, block) || !block.IsBlock()) return nullptr;
        blocks_.emplace_back(position, block);
        return &blocks_.back().second;
    }
    // Writes every block that was loaded, changed or not; until this call the edits exist in
    // memory only.
    void WriteAll() {
        for (const auto& entry : blocks_) s_.WriteBlock(entry.first, entry.second);
    }

private:
    CMyDB::State& s_;
    std::deque<std::pair<int32_t, DupBlock>> blocks_;  // stable addresses
};

}  // namespace

// More steps than the file has room for blocks, so a walk over a damaged, circular chain still
// ends.
int64_t CMyDB::State::ChainLimit() const { return file.Length() / kDupBlockSize + 2; }

// Points entry `index` of a leaf at `record`, which may be a record, the head block of a chain, or
// -1 for none. Returns false when the leaf cannot be read or the index is outside its entries.
bool CMyDB::State::SetLeafRecord(int k, int32_t leaf, int index, int32_t record, bool headerOnly) {
    const KeyDesc& key = keys[k];
    NodePtr n = ReadNode(key, leaf);
    if (!n || index < 0 || index >= node::Count(n->data())) return false;
    // The node read is shared with the cache, so the change is made on a copy.
    NodeImage changed = *n;
    node::SetRecord(changed.data(), index, record);
    if (headerOnly) WriteNodeHeader(key, changed, kNodeHeaderSize);
    else if (key.kind == NodeKind::Char) WriteNodeHeader(key, changed, kCharNodeHeaderSize);
    else WriteNode(key, changed);
    return true;
}

// Takes the first block of the free list, or else the end of the file. The end is not reserved:
// the caller must write the block before asking for another, or both calls return the same
// position.
int32_t CMyDB::State::PlaceDupBlock() {
    const int32_t head = H32(kOffDupFree);
    const int64_t length = file.Length();
    if (head >= kHeaderSize && head + kDupBlockSize <= length) {
        uint8_t link[4];
        file.ReadAt(head, link, 4);
        int32_t next = LoadI32(link);
        // A free block keeps the position of the next free one in its first four bytes; a link
        // outside the file ends the list here.
        if (next < kHeaderSize || next + kDupBlockSize > length) next = -1;
        SetH32(kOffDupFree, next);
        return head;
    }
    // An empty list, or a head that cannot be a block: drop it.
    SetH32(kOffDupFree, -1);
    if (length + kDupBlockSize > platform::TableFile::kMaxLength)
        throw platform::TableFileError(EFBIG, "table file full");
    return static_cast<int32_t>(length);
}

// Takes a block out of its chain without freeing it. In a chain A, B, C, removing B joins A and C;
// removing C makes B the tail recorded in A; removing A makes B the head, and the leaf entry moves
// to B.
bool CMyDB::State::UnlinkBlock(int k, int32_t leaf, int index, int32_t removedPos, const DupBlock& removed) {
    NodePtr n = ReadNode(keys[k], leaf);
    if (!n || index < 0 || index >= node::Count(n->data())) return false;
    const int32_t headPos = node::Record(n->data(), index);
    BlockSet blocks(*this);
    if (removed.next >= 0) {
        if (DupBlock* next = blocks.Get(removed.next)) next->prev = removed.prev;
    } else if (removed.prev >= 0) {
        // The removed block was the tail, and the head is the block that records the tail's
        // position.
        if (DupBlock* head = blocks.Get(headPos)) head->last = removed.prev;
    }
    if (removed.prev >= 0) {
        if (DupBlock* prev = blocks.Get(removed.prev)) prev->next = removed.next;
    }
    if (removedPos == headPos) {
        int32_t entry = -1;
        if (removed.next >= 0) {
            if (DupBlock* next = blocks.Get(removed.next)) {
                // The new head takes over the tail position; without it later appends could not
                // find the end of the chain.
                next->last = removed.last;
                entry = removed.next;
            }
        }
        blocks.WriteAll();
        return SetLeafRecord(k, leaf, index, entry, true);
    }
    blocks.WriteAll();
    return true;
}

// Without `nodeGiven`, removes the record under the cursor of the current key and frees its block.
// With it, searches the chain at the given leaf entry for the current key's record.
bool CMyDB::State::DeleteDupIndex(int k, int32_t leaf, int index, bool nodeGiven) {
    if (keys[k].keyType != KEY_DUPLICATE) return false;
    if (!nodeGiven) {
        if (k != curKey) return false;
        KeyPosition& p = pos[k];
        if (p.dup.record < 0) return false;
        NodePtr n = ReadNode(keys[k], p.leaf);
        if (!n || p.index < 0 || p.index >= node::Count(n->data())) return false;
        // The cursor holds the block's contents but not its position, which comes from the
        // previous block's `next`, or from the leaf entry when the block is the head.
        int32_t removedPos = node::Record(n->data(), p.index);
        if (p.dup.prev >= 0) {
            DupBlock prev;
            if (!ReadBlock(p.dup.prev, prev) || !prev.IsBlock()) return false;
            removedPos = prev.next;
        }
        DupBlock removed;
        if (removedPos < kHeaderSize || !ReadBlock(removedPos, removed) || !removed.IsBlock()) return false;
        // The block on disk knows neighbours added since the cursor was read.
        if (removed.record == p.dup.record) p.dup = removed;
        // Freed only once out of its chain: a block on the free list that the
        // chain still reaches would be handed out again while in use.
        if (!UnlinkBlock(k, p.leaf, p.index, removedPos, p.dup)) return false;
        // Pushes the block onto the free list: it links to the old head, then the header names it
        // as the new one. `p.dup` keeps the old neighbours, which InsertDupIndex uses to put an
        // updated record back.
        const int32_t oldHead = H32(kOffDupFree);
        uint8_t link[4];
        StoreI32(link, oldHead);
        WriteData(removedPos, link, 4);
        SetH32(kOffDupFree, removedPos);
        return true;
    }
    NodePtr n = ReadNode(keys[k], leaf);
    if (!n || index < 0 || index >= node::Count(n->data())) return false;
    const int32_t head = node::Record(n->data(), index);
    DupBlock block;
    if (!ReadBlock(head, block) || !block.IsBlock()) return SetLeafRecord(k, leaf, index, -1, true);
    const int32_t wanted = curKey >= 0 ? pos[curKey].record : -1;
    int32_t at = head;
    for (int64_t step = 0; at >= 0 && step < ChainLimit(); ++step) {
        if (!ReadBlock(at, block) || !block.IsBlock()) return false;
        if (block.record == wanted) return UnlinkBlock(k, leaf, index, at, block);
        at = block.next;
    }
    return false;
}

// Adds a record to an existing leaf entry: into its old place during an update, directly into an
// empty entry, at the tail of a chain, or by turning a single record into a chain of two.
bool CMyDB::State::InsertDupIndex(int k, int32_t leaf, int index, int32_t record) {
    NodePtr n = ReadNode(keys[k], leaf);
    if (!n || index < 0 || index >= node::Count(n->data())) return false;
    const int32_t entry = node::Record(n->data(), index);
    DupBlock head;
    // A non-negative entry is either a chain's head block or the lone record itself; only reading
    // what lies there tells them apart.
    const bool chained = entry >= 0 && ReadBlock(entry, head) && head.IsBlock();
    const KeyPosition& p = pos[k];

    if (updating && chained && k == curKey && leaf == p.leaf && index == p.index && p.dup.IsBlock()) {
        // Put the record back where the deletion took it out of the chain.
        BlockSet blocks(*this);
        // The remembered successor counts only if a walk from the head still reaches it; otherwise
        // the record goes to the tail.
        int32_t next = p.dup.next;
        if (next >= 0) {
            bool inChain = false;
            int32_t at = entry;
            for (int64_t step = 0; at >= 0 && step < ChainLimit(); ++step) {
                if (at == next) {
                    inChain = true;
                    break;
                }
                const DupBlock* b = blocks.Get(at);
                if (!b) break;
                at = b->next;
            }
            if (!inChain) next = -1;
        }
        if (next < 0) {
            DupBlock* h = blocks.Get(entry);
            const int32_t tailPos = h && h->last >= 0 ? h->last : entry;
            DupBlock* tail = blocks.Get(tailPos);
            if (!h || !tail) return false;
            const int32_t d = PlaceDupBlock();
            WriteBlock(d, DupBlock::Make(record, -1, tailPos, d));
            tail->next = d;
            blocks.Get(entry)->last = d;
            blocks.WriteAll();
            return true;
        }
        DupBlock* n0 = blocks.Get(next);
        if (!n0) return false;
        // The predecessor comes from the successor's block, not from the cursor. With B taken out
        // of A, B, C, block C now names A, so the new block lands between A and C.
        const int32_t prevPos = n0->prev;
        const int32_t d = PlaceDupBlock();
        // A new head carries the chain's tail; any other block its own place.
        WriteBlock(d, DupBlock::Make(record, next, prevPos, prevPos >= 0 ? d : n0->last));
        n0->prev = d;
        if (prevPos >= 0) {
            if (DupBlock* p0 = blocks.Get(prevPos)) p0->next = d;
            blocks.WriteAll();
            return true;
        }
        blocks.WriteAll();
        return SetLeafRecord(k, leaf, index, d, true);
    }

    // An emptied entry holds the record directly; no block is needed for a single record.
    if (entry < 0) return SetLeafRecord(k, leaf, index, record, true);

    if (chained) {
        BlockSet blocks(*this);
        const int32_t d = PlaceDupBlock();
        DupBlock* h = blocks.Get(entry);
        if (!h) return false;
        // A head without a recorded tail is alone in its chain, so the new block follows it
        // directly.
        if (h->last < 0) {
            h->next = d;
            h->last = d;
            WriteBlock(d, DupBlock::Make(record, -1, entry, d));
        } else {
            // The tail may be the head itself, after a chain shrank to one block; both pointers
            // then refer to the same copy, and both changes are kept.
            const int32_t tailPos = h->last;
            DupBlock* tail = blocks.Get(tailPos);
            if (!tail) return false;
            tail->next = d;  // written with the head below
            WriteBlock(d, DupBlock::Make(record, -1, tailPos, d));
            blocks.Get(entry)->last = d;
        }
        blocks.WriteAll();
        return true;
    }

    // The second record of this value: the entry becomes a chain of two.
    const int32_t h = PlaceDupBlock();
    DupBlock first = DupBlock::Make(entry, -1, -1, -1);
    // Written before the second block is placed: with an empty free list this moves the end of the
    // file, so the two positions differ. The head is written again below, once the second position
    // is known.
    WriteBlock(h, first);
    SetLeafRecord(k, leaf, index, h, true);
    const int32_t second = PlaceDupBlock();
    WriteBlock(second, DupBlock::Make(record, -1, h, second));
    first.next = second;
    first.last = second;
    WriteBlock(h, first);
    return true;
}
