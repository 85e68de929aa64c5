#include "recordstore/node_cache.h"

#include <cstring>

namespace recordstore {

NodePtr NodeCache::Find(int32_t position, size_t size) {
    auto found = index_.find(position);
    if (found == index_.end()) return nullptr;
    if (found->second->image->size() != size) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return entries_.front().image;
}

void NodeCache::Put(int32_t position, NodePtr image) {
    auto found = index_.find(position);
    if (found != index_.end()) {
        found->second->image = std::move(image);
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) {
        index_.erase(entries_.back().position);
        entries_.pop_back();
    }
    entries_.push_front(Entry{position, std::move(image)});
    index_[position] = entries_.begin();
}

void NodeCache::Patch(int32_t position, const uint8_t* bytes, size_t n) {
    auto found = index_.find(position);
    if (found == index_.end()) return;
    const NodeImage& old = *found->second->image;
    if (n > old.size()) {
        auto entry = found->second;
        index_.erase(found);
        entries_.erase(entry);
        return;
    }
    auto copy = std::make_shared<NodeImage>(old);
    std::memcpy(copy->data(), bytes, n);
    found->second->image = std::move(copy);
}

void NodeCache::Clear() {
    entries_.clear();
    index_.clear();
}

}  // namespace recordstore
