// A bounded cache of index node images keyed by file position. Images are
// shared and never changed once cached: a write replaces the entry, so a
// caller holding an image keeps a consistent snapshot.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace recordstore {

using NodeImage = std::vector<uint8_t>;
using NodePtr = std::shared_ptr<const NodeImage>;

class NodeCache {
public:
    explicit NodeCache(size_t capacity) : capacity_(capacity) {}

    // The cached image at `position` when it has `size` bytes, else null.
    NodePtr Find(int32_t position, size_t size);
    void Put(int32_t position, NodePtr image);
    // The first `n` bytes of the node at `position` were written as `bytes`.
    void Patch(int32_t position, const uint8_t* bytes, size_t n);
    void Clear();

private:
    struct Entry {
        int32_t position;
        NodePtr image;
    };
    size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<int32_t, std::list<Entry>::iterator> index_;
};

}  // namespace recordstore
