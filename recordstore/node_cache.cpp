/*
 * Holds node images in a list ordered by use, found through an ordered map and, before that, a
 * small table of recent look-ups. Put evicts from the old end once the bytes exceed the capacity,
 * and an evicted image with no other holder becomes the spare that TakeSpare hands out. Both the
 * map and the small table store list iterators, so an entry that leaves the list must leave them
 * too, and its size must come off bytes_.
 */
#include "recordstore/node_cache.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace recordstore {

NodeCache::Iterator NodeCache::Lookup(int32_t position) {
    Recent& recent = recent_[RecentSlot(position)];
    if (recent.position == position) return recent.entry;
    auto found = index_.find(position);
    if (found == index_.end()) return entries_.end();
    recent = Recent{position, found->second};
    return found->second;
}

void NodeCache::Forget(int32_t position) {
    Recent& recent = recent_[RecentSlot(position)];
    if (recent.position == position) recent = Recent{};
}

NodePtr NodeCache::Find(int32_t position, size_t size) {
    if (!entries_.empty() && entries_.front().position == position) {
        const NodePtr& image = entries_.front().image;
        return image->size() == size ? image : nullptr;
    }
    const Iterator found = Lookup(position);
    if (found == entries_.end()) return nullptr;
    if (found->image->size() != size) return nullptr;
    // Splicing relinks the entry without moving it, so the iterators in the map and the recent
    // table stay valid.
    entries_.splice(entries_.begin(), entries_, found);
    return entries_.front().image;
}

std::shared_ptr<NodeImage> NodeCache::Mutable(int32_t position, size_t size) {
    const Iterator found = Lookup(position);
    if (found == entries_.end() || found->image->size() != size) return nullptr;
    NodePtr& image = found->image;
    // Every image is created non-const (make_shared<NodeImage>), so the cast is sound.
    if (image.use_count() == 1) return std::const_pointer_cast<NodeImage>(image);
    auto copy = std::make_shared<NodeImage>(*image);
    image = copy;
    return copy;
}

void NodeCache::Put(int32_t position, NodePtr image) {
    const Iterator found = Lookup(position);
    if (found != entries_.end()) {
        bytes_ -= found->image->size();
        bytes_ += image->size();
        largest_ = std::max(largest_, image->size());
        found->image = std::move(image);
        entries_.splice(entries_.begin(), entries_, found);
    } else {
        // A node larger than the whole cache would push out all the others, so it is not kept.
        if (image->size() > capacity_) return;
        largest_ = std::max(largest_, image->size());
        bytes_ += image->size();
        entries_.push_front(Entry{position, std::move(image)});
        index_[position] = entries_.begin();
    }
    while (bytes_ > capacity_ && entries_.size() > 1) {
        bytes_ -= entries_.back().image->size();
        Forget(entries_.back().position);
        index_.erase(entries_.back().position);
        // The image is moved out, not copied: a reference left in the list would make the use
        // count 2, and Drop would not keep it as the spare.
        Drop(std::move(entries_.back().image));
        entries_.pop_back();
    }
}

void NodeCache::Drop(NodePtr image) {
    // Every image is created non-const (make_shared<NodeImage>), so the cast
    // is sound; one held elsewhere stays that holder's snapshot.
    if (image && image.use_count() == 1) spare_ = std::const_pointer_cast<NodeImage>(std::move(image));
}

std::shared_ptr<NodeImage> NodeCache::TakeSpare(size_t size) {
    if (!spare_ || spare_->size() != size) return nullptr;
    return std::move(spare_);
}

void NodeCache::Patch(int32_t position, const uint8_t* bytes, size_t n) {
    auto found = index_.find(position);
    if (found == index_.end()) return;
    const NodeImage& old = *found->second->image;
    if (n > old.size()) {
        auto entry = found->second;
        bytes_ -= old.size();
        Forget(position);
        index_.erase(found);
        entries_.erase(entry);
        return;
    }
    auto copy = std::make_shared<NodeImage>(old);
    std::memcpy(copy->data(), bytes, n);
    found->second->image = std::move(copy);
}

void NodeCache::Invalidate(int64_t position, int64_t n) {
    if (index_.empty() || n <= 0) return;
    // Appends past every cached node (a blob's bytes) need no search.
    if (position >= static_cast<int64_t>(index_.rbegin()->first) + static_cast<int64_t>(largest_)) return;
    // largest_ does not shrink, so no cached node reaches further than that past its start. With
    // 4096 and a write at 10000 the search begins at 5904; a node there of 4096 bytes ends exactly
    // at 10000 and is stepped over below.
    auto it = index_.lower_bound(static_cast<int32_t>(std::max<int64_t>(position - static_cast<int64_t>(largest_), INT32_MIN)));
    while (it != index_.end() && it->first < position + n) {
        const int64_t end = static_cast<int64_t>(it->first) + static_cast<int64_t>(it->second->image->size());
        if (end <= position) {
            ++it;
            continue;
        }
        bytes_ -= it->second->image->size();
        Forget(it->first);
        entries_.erase(it->second);
        it = index_.erase(it);
    }
}

void NodeCache::Clear() {
    spare_.reset();
    // The recent table holds iterators into entries_, which would dangle once the list is cleared.
    recent_.fill(Recent{});
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

}  // namespace recordstore
