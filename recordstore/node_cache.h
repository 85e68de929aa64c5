// A cache of index node images keyed by file position, bounded by the bytes
// it holds. Images are
// shared and never changed once cached: a write replaces the entry, so a
// caller holding an image keeps a consistent snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <map>
#include <vector>

namespace recordstore {

using NodeImage = std::vector<uint8_t>;
using NodePtr = std::shared_ptr<const NodeImage>;

class NodeCache {
public:
    explicit NodeCache(size_t capacityBytes) : capacity_(capacityBytes) {}

    // The cached image at `position` when it has `size` bytes, else null.
    NodePtr Find(int32_t position, size_t size);
    void Put(int32_t position, NodePtr image);
    // The cached image at `position` to be changed in place: the cache's own
    // when no one else holds it, else a copy that replaces it. Null when the
    // node is not cached. The caller writes the change to the file at once.
    std::shared_ptr<NodeImage> Mutable(int32_t position, size_t size);
    // The first `n` bytes of the node at `position` were written as `bytes`.
    void Patch(int32_t position, const uint8_t* bytes, size_t n);
    // Drops every cached node that overlaps bytes [position, position + n).
    void Invalidate(int64_t position, int64_t n);
    void Clear();
    // An image of `size` bytes that no one holds any more (one the cache let
    // go), to be filled by a read in place of a new, zeroed one; null when
    // there is none. Reading a table larger than the cache then allocates
    // and clears no node.
    std::shared_ptr<NodeImage> TakeSpare(size_t size);

private:
    struct Entry {
        int32_t position;
        NodePtr image;
    };
    using Iterator = std::list<Entry>::iterator;

    void Drop(NodePtr image);
    // The entry at `position`, or entries_.end(): through a small table of
    // recent look-ups in front of the ordered index, since an insert looks
    // up the same few nodes (each tree's right edge) for every row, and a
    // search of the index cost a cache miss per level (about 8% of a
    // backup's writer).
    Iterator Lookup(int32_t position);
    // Its entry leaves the cache: the table of recent look-ups forgets it.
    void Forget(int32_t position);
    static size_t RecentSlot(int32_t position) {
        return (static_cast<uint32_t>(position) * 2654435761u) >> (32 - kRecentBits);
    }

    static constexpr int kRecentBits = 6;
    struct Recent {
        int32_t position = -1;  // no node lies at -1
        Iterator entry;
    };
    std::array<Recent, size_t{1} << kRecentBits> recent_{};
    size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::map<int32_t, std::list<Entry>::iterator> index_;  // ordered, for overlaps
    size_t largest_ = 0;
    size_t bytes_ = 0;
    std::shared_ptr<NodeImage> spare_;
};

}  // namespace recordstore
