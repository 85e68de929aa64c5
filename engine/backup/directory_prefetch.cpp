#include "engine/backup/directory_prefetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// Names whose information one worker reads at a time.
constexpr size_t kSliceSize = 64;
constexpr int kSpinsBeforeYield = 64;
// An idle worker looks for work again after this, twice as long each time
// it finds none, up to the longest.
constexpr std::chrono::microseconds kShortestIdleSleep{50};
constexpr std::chrono::microseconds kLongestIdleSleep{500};
// Entries the listings hold at most (but for the one that passes it), however
// few listings that makes.
constexpr size_t kEntryLimit = 1 << 17;

uint8_t Folded(char c) {
    const auto u = static_cast<uint8_t>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<uint8_t>(u + ('a' - 'A')) : u;
}

bool BeforeInWalk(const platform::FileInfo& a, const platform::FileInfo& b) {
    const size_t common = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < common; ++i) {
        const uint8_t fa = Folded(a.name[i]), fb = Folded(b.name[i]);
        if (fa != fb) return fa < fb;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return std::memcmp(a.name.data(), b.name.data(), common) < 0;
}

void SortForWalk(std::vector<platform::FileInfo>& entries) {
    std::sort(entries.begin(), entries.end(), BeforeInWalk);
}

}  // namespace

ListedDirectory ListDirectory(std::shared_ptr<const platform::DirectoryHandle> handle) {
    ListedDirectory result;
    result.handle = std::move(handle);
    platform::DirectoryListing listing;
    result.openError = result.handle->List(listing);
    if (result.openError != 0) return result;
    platform::FileInfo entry;
    while (listing.Next(entry)) result.entries.push_back(std::move(entry));
    result.listError = listing.Error();
    SortForWalk(result.entries);
    return result;
}

namespace {

// Opens the directory `entry` of `parent` for a listing; false (`result`
// telling why) when it cannot be listed.
bool OpenChild(const platform::DirectoryHandle& parent, const platform::FileInfo& entry,
               ListedDirectory& result) {
    auto child = std::make_shared<platform::DirectoryHandle>();
    const int error = parent.OpenChild(entry.name, false, platform::LinkRule::FollowNone, *child);
    if (error == ELOOP || error == ENOTDIR || (error == 0 && !child->Holds(entry))) {
        result.changed = true;
        return false;
    }
    result.openError = error;
    if (error != 0) return false;
    result.handle = std::move(child);
    return true;
}

}  // namespace

ListedDirectory ListChild(const platform::DirectoryHandle& parent, const platform::FileInfo& entry) {
    ListedDirectory result;
    if (!OpenChild(parent, entry, result)) return result;
    return ListDirectory(std::move(result.handle));
}

void DirectoryPrefetch::SpinLock::lock() {
    for (int spins = 0; locked_.test_and_set(std::memory_order_acquire); ++spins)
        if (spins >= kSpinsBeforeYield) std::this_thread::yield();
}

DirectoryPrefetch::DirectoryPrefetch(size_t threads, size_t listings, Descends descends, GoesBelow goesBelow)
    : limit_(std::max<size_t>(1, listings)), descends_(std::move(descends)), goesBelow_(std::move(goesBelow)) {
    threads = std::max<size_t>(1, threads);
    pool_ = std::make_unique<WorkerPool>(threads, threads);
    for (size_t i = 0; i < threads; ++i) pool_->Submit([this](size_t) { Work(); });
}

DirectoryPrefetch::~DirectoryPrefetch() {
    closing_ = true;
    pool_.reset();
}

void DirectoryPrefetch::Begin(const std::string& root, std::shared_ptr<const platform::DirectoryHandle> handle) {
    Lock lock(mutex_);
    Queue(root, Order{}, nullptr, nullptr);
    known_[root]->result.handle = std::move(handle);
}

void DirectoryPrefetch::Queue(const std::string& path, Order order,
                              std::shared_ptr<const platform::DirectoryHandle> parent,
                              const platform::FileInfo* entry) {
    auto [at, added] = known_.try_emplace(path);
    if (!added) return;
    at->second = std::make_unique<Node>();
    Node& node = *at->second;
    node.path = path;
    node.order = std::move(order);
    node.parent = std::move(parent);
    if (entry) node.entry = *entry;
    queued_.emplace(node.order, &node);
}

DirectoryPrefetch::Node* DirectoryPrefetch::NodeWithSlices() const {
    return reading_.empty() ? nullptr : reading_.begin()->second;
}

// The next directory is begun while fewer than `limit_` listings the walk
// needs before it are under way or ready. Listings begun for directories
// that turn out to lie further ahead (the walk meets the ones below a
// directory before its next sibling, yet they are found later) stay, up to
// twice the limit.
bool DirectoryPrefetch::CanStart() const {
    if (queued_.empty() || inFlight_ >= 2 * limit_ || entriesHeld_ >= kEntryLimit) return false;
    const Order& next = queued_.begin()->first;
    size_t before = 0;
    for (auto at = begun_.begin(); at != begun_.end() && at->first < next; ++at)
        if (++before == limit_) return false;
    return true;
}

// A worker that fails stops listing; the walk learns of it when it takes
// a listing.
void DirectoryPrefetch::Work() {
    try {
        WorkUntilClosed();
    } catch (...) {
        Lock lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        failed_ = true;
    }
}

void DirectoryPrefetch::RethrowFailure() {
    if (!failed_) return;
    std::exception_ptr failure;
    {
        Lock lock(mutex_);
        failure = failure_;
    }
    std::rethrow_exception(failure);
}

void DirectoryPrefetch::WorkUntilClosed() {
    auto idleSleep = kShortestIdleSleep;
    Lock lock(mutex_);
    while (!closing_) {
        // The slices of the listing the walk needs first, else the next
        // directory it comes to.
        if (Node* node = NodeWithSlices()) {
            ReadSlice(*node, lock);
        } else if (CanStart()) {
            Node& next = *queued_.begin()->second;
            queued_.erase(queued_.begin());
            begun_.emplace(next.order, &next);
            ++inFlight_;
            Start(next, lock);
        } else {
            lock.unlock();
            std::this_thread::sleep_for(idleSleep);
            idleSleep = std::min(idleSleep * 2, kLongestIdleSleep);
            lock.lock();
            continue;
        }
        idleSleep = kShortestIdleSleep;
    }
}

void DirectoryPrefetch::Start(Node& node, Lock& lock) {
    node.state = Node::State::Naming;
    lock.unlock();
    if (node.result.handle || OpenChild(*node.parent, node.entry, node.result))
        node.result.openError = node.result.handle->List(node.listing);
    node.parent.reset();
    if (node.result.handle && node.result.openError == 0) {
        std::string name;
        while (node.listing.NextName(name)) node.names.push_back(name);
        node.result.listError = node.listing.Error();
    }
    node.entries.resize(node.names.size());
    node.present.assign(node.names.size(), 0);
    lock.lock();
    node.held = node.names.size();
    entriesHeld_ += node.held;
    node.state = Node::State::Reading;
    node.slices = node.slicesLeft = (node.names.size() + kSliceSize - 1) / kSliceSize;
    if (node.slicesLeft == 0) {
        Finish(node, lock);
        return;
    }
    reading_.emplace(node.order, &node);
    ReadSlice(node, lock);
}

void DirectoryPrefetch::ReadSlice(Node& node, Lock& lock) {
    const size_t first = node.nextSlice * kSliceSize;
    const size_t end = std::min(first + kSliceSize, node.names.size());
    if (++node.nextSlice == node.slices) reading_.erase(node.order);
    lock.unlock();
    for (size_t i = first; i < end; ++i) node.present[i] = node.listing.InfoOf(node.names[i], node.entries[i]);
    lock.lock();
    if (--node.slicesLeft == 0) Finish(node, lock);
}

void DirectoryPrefetch::Finish(Node& node, Lock& lock) {
    lock.unlock();
    node.listing.Close();
    for (size_t i = 0; i < node.entries.size(); ++i)
        if (node.present[i]) node.result.entries.push_back(std::move(node.entries[i]));
    node.names = {};
    node.entries = {};
    node.present = {};
    SortForWalk(node.result.entries);
    std::vector<Below> below = DirectoriesBelow(node.path, node.order, node.result);
    lock.lock();
    node.state = Node::State::Ready;
    node.ready.store(true, std::memory_order_release);
    QueueBelow(below, node.result);
}

std::vector<DirectoryPrefetch::Below> DirectoryPrefetch::DirectoriesBelow(const std::string& path,
                                                                          const Order& order,
                                                                          const ListedDirectory& listing) const {
    std::vector<Below> below;
    if (goesBelow_ && !goesBelow_(listing)) return below;
    std::string child;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (!descends_(path, listing.entries[i], child)) continue;
        Order childOrder = order;
        childOrder.push_back(static_cast<uint32_t>(i));
        below.push_back(Below{child, std::move(childOrder), i});
    }
    return below;
}

void DirectoryPrefetch::QueueBelow(std::vector<Below>& below, const ListedDirectory& listing) {
    for (Below& child : below)
        Queue(child.path, std::move(child.order), listing.handle, &listing.entries[child.index]);
}

ListedDirectory DirectoryPrefetch::Take(const std::string& directory, const platform::DirectoryHandle& parent,
                                        const platform::FileInfo& entry) {
    RethrowFailure();
    Lock lock(mutex_);
    const auto at = known_.find(directory);
    if (at == known_.end()) {
        lock.unlock();
        return ListChild(parent, entry);
    }
    Node& node = *at->second;
    if (node.state == Node::State::Queued) {
        // No worker has begun it: the walk would only wait.
        queued_.erase(node.order);
        const Order order = std::move(node.order);
        std::unique_ptr<Node> owned = std::move(at->second);
        known_.erase(at);
        lock.unlock();
        ListedDirectory listing = owned->result.handle ? ListDirectory(std::move(owned->result.handle))
                                                       : ListChild(*owned->parent, owned->entry);
        std::vector<Below> below = DirectoriesBelow(directory, order, listing);
        lock.lock();
        QueueBelow(below, listing);
        return listing;
    }
    // Rather than wait, the walk reads what is left of the listing itself.
    while (node.state == Node::State::Reading && node.nextSlice < node.slices) ReadSlice(node, lock);
    if (!node.ready.load(std::memory_order_acquire)) {
        lock.unlock();
        for (int spins = 0; !node.ready.load(std::memory_order_acquire) && !failed_; ++spins)
            if (spins >= kSpinsBeforeYield) std::this_thread::yield();
        RethrowFailure();
        lock.lock();
    }
    ListedDirectory listing = std::move(node.result);
    entriesHeld_ -= node.held;
    begun_.erase(node.order);
    known_.erase(directory);
    --inFlight_;
    return listing;
}
