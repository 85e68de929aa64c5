// The B+-tree of one key, for every node type: search, insertion with
// splits, and removal of an entry.
#include <cstring>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// No tree in a 2 GiB file is deeper than this; a deeper path is a cycle.
constexpr int kMaxDepth = 40;

// Copies `count` entries (child, record and key columns) between nodes.
void CopyEntries(const KeyDesc& key, const NodeImage& from, int fromIndex, NodeImage& to, int toIndex, int count) {
    if (count <= 0 || fromIndex < 0 || toIndex < 0 || fromIndex + count > kNodeSlots || toIndex + count > kNodeSlots ||
        from.size() != static_cast<size_t>(key.nodeSize) || to.size() != static_cast<size_t>(key.nodeSize))
        return;
    const size_t n = static_cast<size_t>(count);
    const size_t slot = static_cast<size_t>(key.slotSize);
    for (const size_t column : {static_cast<size_t>(kNodeOffChildren), static_cast<size_t>(kNodeOffRecords)})
        std::memmove(to.data() + column + static_cast<size_t>(toIndex) * 4,
                     from.data() + column + static_cast<size_t>(fromIndex) * 4, n * 4);
    const size_t keys = static_cast<size_t>(key.keyOffset);
    std::memmove(to.data() + keys + static_cast<size_t>(toIndex) * slot,
                 from.data() + keys + static_cast<size_t>(fromIndex) * slot, n * slot);
}

}  // namespace

int CMyDB::State::FindInNode(const KeyDesc& key, const uint8_t* n, const uint8_t* value) const {
    int lo = 0, hi = node::Count(n) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareKeys(key, value, node::Key(key, n, mid));
        if (c == 0) return mid;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return lo;
}

SearchResult CMyDB::State::SearchIndex(int k, const uint8_t* value, bool raiseMax) {
    SearchResult result;
    if (!ready) {
        SetError("index file not found!");
        return result;
    }
    const KeyDesc& key = keys[k];
    NodePtr current = ReadNode(key, Root(k));
    if (!current) return result;
    bool appended = false;
    int32_t leaf = -1;
    int index = 0;
    for (int depth = 0;; ++depth) {
        if (depth == kMaxDepth) return SearchResult{};
        const uint8_t* n = current->data();
        const int count = node::Count(n);
        if (CompareKeys(key, value, node::Key(key, n, 0)) < 0) {
            index = 0;
        } else if (CompareKeys(key, value, node::Key(key, n, count - 1)) > 0) {
            index = count - 1;
            appended = true;
            if (!raiseMax && node::Child(n, count - 1) >= 0) {
                if (result.spineCount >= 0 && result.spineCount < SearchResult::kSpineNodes)
                    result.spine[result.spineCount++] = node::Self(n);
                else result.spineCount = -1;
            }
            if (raiseMax && node::Child(n, count - 1) >= 0) {
                // Let go of the image, so that the cache changes its own in place.
                const int32_t self = node::Self(n);
                current.reset();
                if (!WriteNodeKey(key, self, count - 1, value)) return SearchResult{};
                current = ReadNode(key, self);
                if (!current) return SearchResult{};
                n = current->data();
            }
        } else {
            index = FindInNode(key, n, value);
        }
        const int32_t child = node::Child(n, index);
        if (child < 0 && CompareKeys(key, node::Key(key, n, index), value) == 0) {
            result.leaf = node::Self(n);
            result.index = index;
            result.found = true;
            result.record = node::Record(n, index);
            return result;
        }
        leaf = node::Self(n);
        if (child < 0) break;
        const uint8_t* bound = node::Key(key, n, index);
        NodePtr below = ReadNode(key, child);
        // The child must name this node its parent and end at the key of the
        // entry that leads to it (its largest key; only a path being raised
        // for a new largest value runs ahead of it), or the descent goes
        // astray (invariant 4).
        if (!below || node::Parent(below->data()) != leaf) return SearchResult{};
        const int order = CompareKeys(key, node::Key(key, below->data(), node::Count(below->data()) - 1), bound);
        if (raiseMax ? order > 0 : order != 0) return SearchResult{};
        current = std::move(below);
    }
    if (appended) ++index;
    result.leaf = leaf;
    result.index = index;
    result.appended = appended;
    return result;
}

// Rows added in key order (the backup's walk) go after the last key nearly
// always: one comparison with the last leaf's last key stands in for the
// descent's two per level. The way up is checked as a descent checks its
// way down (invariant 4), byte for byte: an entry leading to a node holds a
// copy of that node's last key. Any doubt falls back to the full search.
bool CMyDB::State::SearchAboveLast(int k, const uint8_t* value, SearchResult& result) {
    if (!ready) return false;
    const KeyDesc& key = keys[k];
    const int32_t lastLeaf = LastLeaf(k);
    NodePtr current = ReadNode(key, lastLeaf);
    if (!current) return false;
    const uint8_t* n = current->data();
    const int count = node::Count(n);
    // A leaf as the descent takes it: no child under the entry it would follow.
    if (!node::IsLeaf(n) || node::Child(n, count - 1) >= 0 || node::Next(n) != -1 ||
        CompareKeys(key, value, node::Key(key, n, count - 1)) <= 0)
        return false;
    int32_t above[kMaxDepth];
    int depth = 0;
    for (int32_t parent = node::Parent(n); parent != -1; parent = node::Parent(n)) {
        // The descent reads at most kMaxDepth nodes, this leaf among them.
        if (depth + 1 == kMaxDepth) return false;
        NodePtr up = ReadNode(key, parent);
        if (!up) return false;
        const uint8_t* p = up->data();
        const int last = node::Count(p) - 1;
        if (node::Child(p, last) != node::Self(n) ||
            std::memcmp(node::Key(key, p, last), node::Key(key, n, node::Count(n) - 1),
                        static_cast<size_t>(key.slotSize)) != 0)
            return false;
        above[depth++] = parent;
        current = std::move(up);
        n = p;
    }
    if (node::Self(n) != Root(k)) return false;
    result = SearchResult{};
    result.leaf = lastLeaf;
    result.index = count;
    result.appended = true;
    if (depth > SearchResult::kSpineNodes) {
        result.spineCount = -1;
    } else {
        for (int i = 0; i < depth; ++i) result.spine[i] = above[depth - 1 - i];
        result.spineCount = depth;
    }
    return true;
}

bool CMyDB::State::RaiseSpine(int k, const SearchResult& result, const uint8_t* value) {
    if (result.spineCount < 0) return false;
    const KeyDesc& key = keys[k];
    for (int i = 0; i < result.spineCount; ++i) {
        const int32_t position = result.spine[i];
        // The search has just read the spine: its images are cached, and
        // changed in place without a second look-up.
        if (const std::shared_ptr<NodeImage> image = nodes.Mutable(position, static_cast<size_t>(key.nodeSize))) {
            const int count = node::Count(image->data());
            if (node::Child(image->data(), count - 1) < 0) return false;
            if (!WriteKeyInto(key, *image, position, count - 1, value)) return false;
            continue;
        }
        NodePtr current = ReadNode(key, position);
        if (!current) return false;
        const int count = node::Count(current->data());
        if (node::Child(current->data(), count - 1) < 0) return false;
        current.reset();  // so that the cache changes its own image, not a copy
        if (!WriteNodeKey(key, position, count - 1, value)) return false;
    }
    return true;
}

bool CMyDB::State::InsertIndex(int k, const uint8_t* value, int32_t record, int32_t leafPos, int index) {
    const KeyDesc& key = keys[k];
    if (leafPos == -1) {
        if (!ready) return false;
        NodeImage first(static_cast<size_t>(key.nodeSize), 0);
        uint8_t* n = first.data();
        node::SetCount(n, 1);
        node::SetChild(n, 0, -1);
        node::SetRecord(n, 0, record);
        node::SetKey(key, n, 0, value);
        node::SetParent(n, -1);
        node::SetPrev(n, -1);
        node::SetNext(n, -1);
        const int32_t at = AppendNode(key, first);
        SetH32(kOffRoots + k * 4, at);
        SetH32(kOffFirstLeaves + k * 4, at);
        SetH32(kOffLastLeaves + k * 4, at);
        return true;
    }
    // The search has just read the leaf: the common case, a leaf with room,
    // changes the cache's image in place.
    if (const std::shared_ptr<NodeImage> image = nodes.Mutable(leafPos, static_cast<size_t>(key.nodeSize))) {
        const int count = node::Count(image->data());
        if (count < kNodeMaxEntries && index >= 0 && index <= count)
            return InsertInPlace(key, k, leafPos, index, value, record, *image);
    }
    NodePtr leaf = ReadNode(key, leafPos);
    if (!leaf) return false;
    const int leafCount = node::Count(leaf->data());
    if (leafCount < kNodeMaxEntries && index >= 0 && index <= leafCount) {
        leaf.reset();
        const std::shared_ptr<NodeImage> image = nodes.Mutable(leafPos, static_cast<size_t>(key.nodeSize));
        if (!image) return false;
        return InsertInPlace(key, k, leafPos, index, value, record, *image);
    }
    NodeImage a = *leaf;
    uint8_t pendingKey[kKeyBufferSize];
    std::memcpy(pendingKey, value, static_cast<size_t>(key.slotSize));
    int32_t pendingRecord = record, pendingLeft = -1, pendingRight = -1;

    for (int level = 0; level < kMaxDepth; ++level) {
        uint8_t* n = a.data();
        const int count = node::Count(n);
        if (index < 0 || index > count) return false;
        CopyEntries(key, a, index, a, index + 1, count - index);
        node::SetKey(key, n, index, pendingKey);
        node::SetRecord(n, index, pendingRecord);
        node::SetChild(n, index, pendingLeft);
        if (index + 1 <= count) node::SetChild(n, index + 1, pendingRight);
        node::SetCount(n, count + 1);
        if (count + 1 <= kNodeMaxEntries) {
            if (node::IsLeaf(n) && node::Next(n) == -1) SetH32(kOffLastLeaves + k * 4, node::Self(n));
            WriteNode(key, std::move(a));
            return true;
        }

        // Split: B takes entries 100..200; A keeps 0..99 and its slots beyond.
        NodeImage b(static_cast<size_t>(key.nodeSize), 0);
        uint8_t* bn = b.data();
        CopyEntries(key, a, kNodeSplitLeft, b, 0, kNodeSlots - kNodeSplitLeft);
        node::SetCount(bn, kNodeSlots - kNodeSplitLeft);
        node::SetParent(bn, node::Parent(n));
        node::SetPrev(bn, node::Self(n));
        node::SetNext(bn, node::Next(n));
        node::SetCount(n, kNodeSplitLeft);
        const auto reparent = [&](int32_t parentPos) {
            if (node::IsLeaf(bn)) return;
            for (int i = 0; i < node::Count(bn); ++i) {
                NodePtr child = ReadNode(key, node::Child(bn, i));
                if (!child) continue;
                // Only the header is written: a copy of the whole node would cost its size.
                NodeImage header(child->begin(), child->begin() + kNodeHeaderSize);
                node::SetParent(header.data(), parentPos);
                WriteNodeHeader(key, header, kNodeHeaderSize);
            }
        };

        if (node::Parent(n) != -1) {
            const int32_t bPos = AppendNode(key, b);
            if (node::IsLeaf(bn) && node::Next(bn) == -1) SetH32(kOffLastLeaves + k * 4, bPos);
            reparent(bPos);
            if (node::Next(n) != -1) {
                if (NodePtr right = ReadNode(key, node::Next(n))) {
                    NodeImage header(right->begin(), right->begin() + kNodeHeaderSize);
                    node::SetPrev(header.data(), bPos);
                    WriteNodeHeader(key, header, kNodeHeaderSize);
                }
            }
            node::SetNext(n, bPos);
            WriteNode(key, a);
            std::memcpy(pendingKey, node::Key(key, n, kNodeSplitLeft - 1), static_cast<size_t>(key.slotSize));
            pendingRecord = node::Record(n, kNodeSplitLeft - 1);
            pendingLeft = node::Self(n);
            pendingRight = bPos;
            NodePtr parent = ReadNode(key, node::Parent(n));
            if (!parent) return false;
            const uint8_t* p = parent->data();
            const int pc = node::Count(p);
            if (CompareKeys(key, pendingKey, node::Key(key, p, 0)) < 0) index = 0;
            else if (CompareKeys(key, pendingKey, node::Key(key, p, pc - 1)) > 0) index = pc;
            else index = FindInNode(key, p, pendingKey);
            a = *parent;
            continue;
        }

        // A was the root: a new root R above A and B.
        NodeImage r(static_cast<size_t>(key.nodeSize), 0);
        uint8_t* rn = r.data();
        node::SetCount(rn, 2);
        node::SetKey(key, rn, 0, node::Key(key, n, kNodeSplitLeft - 1));
        node::SetKey(key, rn, 1, node::Key(key, bn, kNodeSlots - kNodeSplitLeft - 1));
        node::SetParent(rn, -1);
        node::SetPrev(rn, -1);
        node::SetNext(rn, -1);
        const int32_t rPos = AppendNode(key, r);
        SetH32(kOffRoots + k * 4, rPos);
        node::SetParent(bn, rPos);
        node::SetPrev(bn, node::Self(n));
        node::SetNext(bn, -1);
        const int32_t bPos = AppendNode(key, b);
        if (node::IsLeaf(bn)) SetH32(kOffLastLeaves + k * 4, bPos);
        reparent(bPos);
        node::SetNext(n, bPos);
        node::SetParent(n, rPos);
        WriteNode(key, a);
        node::SetChild(rn, 0, node::Self(n));
        node::SetChild(rn, 1, bPos);
        WriteNode(key, r);
        return true;
    }
    return false;
}

// The common insertion: the leaf has room. Only the bytes the insertion
// changes are written, header piece first, so the file ends up exactly as if
// the whole node had been written.
bool CMyDB::State::InsertInPlace(const KeyDesc& key, int k, int32_t leafPos, int index, const uint8_t* value,
                                 int32_t record, NodeImage& a) {
    uint8_t* n = a.data();
    const int count = node::Count(n);
    try {
        CopyEntries(key, a, index, a, index + 1, count - index);
        node::SetKey(key, n, index, value);
        node::SetRecord(n, index, record);
        node::SetChild(n, index, -1);
        node::SetCount(n, count + 1);
        const int64_t headerEnd = kNodeOffRecords + 4 * (count + 1);
        const int64_t keysFrom = key.keyOffset + static_cast<int64_t>(index) * key.slotSize;
        const int64_t keysTo = key.keyOffset + static_cast<int64_t>(count + 1) * key.slotSize;
        if (key.kind == NodeKind::Char) {
            file.WriteAt(leafPos, n, headerEnd);
            file.WriteAt(leafPos + keysFrom, n + keysFrom, keysTo - keysFrom);
        } else {
            file.WriteAt(leafPos, n, keysTo);
        }
    } catch (...) {
        nodes.Clear();  // the cached image may now differ from the file
        throw;
    }
    if (node::Next(n) == -1) SetH32(kOffLastLeaves + k * 4, leafPos);
    return true;
}

bool CMyDB::State::DeleteIndex(int k, const uint8_t* value) {
    if (DeleteDupIndex(k, -1, 0, false)) return true;
    const SearchResult found = SearchIndex(k, value, false);
    if (found.leaf < 0 || !found.found || found.record < 0) return false;
    if (keys[k].keyType == KEY_DUPLICATE) {
        if (k != curKey || direct) return DeleteDupIndex(k, found.leaf, found.index, true);
        DupBlock block;
        if (ReadBlock(found.record, block) && block.IsBlock()) {
            // The value gained records after positioning: the current
            // record is the one the chain's head holds.
            pos[k].leaf = found.leaf;
            pos[k].index = found.index;
            pos[k].dup = block;
            return DeleteDupIndex(k, -1, 0, false);
        }
        pos[k].dup.Clear();
    }
    SetLeafRecord(k, found.leaf, found.index, -1);
    return true;
}
