#include "engine/backup/directory_prefetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Names whose information one worker reads at a time.
constexpr size_t kSliceSize = 64;
// How long the walk spins on a listing a worker is finishing before it
// sleeps. Measured on an unchanged run of 5,400 directories: with a single
// listing thread the walk waited about 100 times, nearly all for 6 to 12
// µs; with four, a few times, for 40 µs and more (a sleep and wake-up costs
// some 5 µs on each side, more on a busy machine).
constexpr std::chrono::microseconds kWalkSpin{20};
// A sleeping worker is woken for new listings once there is room for a
// quarter of the limit, so that one wake-up on the walk's thread (a system
// call) hands over a batch rather than a listing; the quarter still ready
// keeps the walk fed meanwhile.
constexpr size_t kWakeShare = 4;
// Tries for the lock before its holder is waited for in the kernel (about
// 5 µs). Measured on an unchanged run of 67,000 files with four listing
// threads: 18,000 futex calls without trying, 9,200 with 100 tries, 4,400
// with 1,000, in the same time quiet and with every core busy.
constexpr int kLockTries = 100;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Entries the listings hold at most (but for the one that passes it), however
// few listings that makes.
constexpr size_t kEntryLimit = 1 << 17;

uint8_t Folded(char c) {
    const auto u = static_cast<uint8_t>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<uint8_t>(u + ('a' - 'A')) : u;
}

// The walk's order through keys of their own (the folded names in one
// text) rather than by the entries: comparing folded names is a memcmp, and
// a large directory's entries move once, not at every step of the sort.
void SortForWalk(std::vector<platform::FileInfo>& entries) {
    if (entries.size() < 2) return;
    struct Key {
        uint32_t at, length, index;
    };
    std::string folded;
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        keys.push_back({static_cast<uint32_t>(folded.size()), static_cast<uint32_t>(name.size()),
                        static_cast<uint32_t>(i)});
        for (const char c : name) folded.push_back(static_cast<char>(Folded(c)));
    }
    const auto view = [&](const Key& key) { return std::string_view(folded.data() + key.at, key.length); };
    // Folded names compare as unsigned bytes, the shorter first; names the
    // same but for case, byte by byte.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (const int order = view(a).compare(view(b)); order != 0) return order < 0;
        return entries[a.index].name < entries[b.index].name;
    });
    std::vector<platform::FileInfo> sorted;
    sorted.reserve(entries.size());
    for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
    entries.swap(sorted);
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

void DirectoryPrefetch::Acquire(Lock& lock) {
    for (int tries = 0; tries < kLockTries; ++tries) {
        if (lock.try_lock()) return;
        Relax();
    }
    lock.lock();
}

DirectoryPrefetch::DirectoryPrefetch(size_t threads, size_t listings, Descends descends, GoesBelow goesBelow,
                                     Judges judges)
    : limit_(std::max<size_t>(1, listings)),
      descends_(std::move(descends)),
      goesBelow_(std::move(goesBelow)),
      judges_(std::move(judges)) {
    threads = std::max<size_t>(1, threads);
    pool_ = std::make_unique<WorkerPool>(threads, threads);
    for (size_t i = 0; i < threads; ++i) pool_->Submit([this](size_t) { Work(); });
}

DirectoryPrefetch::~DirectoryPrefetch() {
    {
        Lock lock(mutex_);
        closing_ = true;
    }
    workReady_.notify_all();
    pool_.reset();
}

void DirectoryPrefetch::Begin(const std::string& root, std::shared_ptr<const platform::DirectoryHandle> handle) {
    Lock lock(mutex_);
    Queue(root, Order{}, nullptr, nullptr);
    known_[root]->result.handle = std::move(handle);
    WakeWorker(1);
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
    AddQueued(node);
}

void DirectoryPrefetch::AddQueued(Node& node) {
    const Order* next = NextOrder();
    // The next queued directory moves back: the listings begun for those
    // between it and the old one are no longer needed before it.
    if (!next || node.order < *next) beforeNext_ -= BegunBetween(node.order, next);
    queued_.emplace(node.order, &node);
}

void DirectoryPrefetch::RemoveQueued(Node& node) {
    const bool wasNext = queued_.begin()->second == &node;
    queued_.erase(node.order);
    if (wasNext) beforeNext_ += BegunBetween(node.order, NextOrder());
}

void DirectoryPrefetch::AddBegun(Node& node) {
    const Order* next = NextOrder();
    if (!next || node.order < *next) ++beforeNext_;
    begun_.emplace(node.order, &node);
}

void DirectoryPrefetch::RemoveBegun(Node& node) {
    const Order* next = NextOrder();
    if (!next || node.order < *next) --beforeNext_;
    begun_.erase(node.order);
}

size_t DirectoryPrefetch::BegunBetween(const Order& from, const Order* to) const {
    size_t count = 0;
    for (auto at = begun_.upper_bound(from); at != begun_.end() && (!to || at->first < *to); ++at) ++count;
    return count;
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
    return !queued_.empty() && inFlight_ < 2 * limit_ && entriesHeld_ < kEntryLimit && beforeNext_ < limit_;
}

void DirectoryPrefetch::WakeWorker(size_t room) {
    if (idleWorkers_ == 0) return;
    if (NodeWithSlices() || (CanStart() && beforeNext_ + room <= limit_ && inFlight_ + room <= 2 * limit_))
        workReady_.notify_one();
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
        listingReady_.notify_all();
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
    Lock lock(mutex_, std::defer_lock);
    Acquire(lock);
    while (!closing_) {
        // The slices of the listing the walk needs first, else the next
        // directory it comes to.
        if (Node* node = NodeWithSlices()) {
            ReadSlice(*node, lock, true);
        } else if (CanStart()) {
            Node& next = *queued_.begin()->second;
            RemoveQueued(next);
            AddBegun(next);
            ++inFlight_;
            Start(next, lock);
        } else {
            ++idleWorkers_;
            workReady_.wait(lock);
            --idleWorkers_;
        }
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
    Acquire(lock);
    node.held = node.names.size();
    entriesHeld_ += node.held;
    node.state = Node::State::Reading;
    node.slices = node.slicesLeft = (node.names.size() + kSliceSize - 1) / kSliceSize;
    if (node.slicesLeft == 0) {
        Finish(node, lock, true);
        return;
    }
    reading_.emplace(node.order, &node);
    // Others share a large directory's slices.
    if (node.slices > 1) WakeWorker(1);
    ReadSlice(node, lock, true);
}

void DirectoryPrefetch::ReadSlice(Node& node, Lock& lock, bool onWorker) {
    const size_t first = node.nextSlice * kSliceSize;
    const size_t end = std::min(first + kSliceSize, node.names.size());
    if (++node.nextSlice == node.slices) reading_.erase(node.order);
    lock.unlock();
    for (size_t i = first; i < end; ++i) node.present[i] = node.listing.InfoOf(node.names[i], node.entries[i]);
    Acquire(lock);
    if (--node.slicesLeft == 0) Finish(node, lock, onWorker);
}

void DirectoryPrefetch::Finish(Node& node, Lock& lock, bool onWorker) {
    lock.unlock();
    node.listing.Close();
    for (size_t i = 0; i < node.entries.size(); ++i)
        if (node.present[i]) node.result.entries.push_back(std::move(node.entries[i]));
    node.names = {};
    node.entries = {};
    node.present = {};
    SortForWalk(node.result.entries);
    std::vector<Below> below = DirectoriesBelow(node.path, node.order, node.result);
    if (judges_) {
        // The directories below are queued first, for other workers to list
        // while this one makes the test; the walk waits for both.
        Acquire(lock);
        QueueBelow(below, node.result);
        if (!below.empty()) WakeWorker(1);
        below.clear();
        lock.unlock();
        judges_(node.path, node.result);
    }
    Acquire(lock);
    node.state = Node::State::Ready;
    node.ready.store(true, std::memory_order_release);
    if (walkWaits_) listingReady_.notify_one();
    QueueBelow(below, node.result);
    // A worker goes on with one of them itself.
    if (below.size() > (onWorker ? 1 : 0)) WakeWorker(1);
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
    Lock lock(mutex_, std::defer_lock);
    Acquire(lock);
    const auto at = known_.find(directory);
    if (at == known_.end()) {
        lock.unlock();
        return ListChild(parent, entry);
    }
    Node& node = *at->second;
    if (node.state == Node::State::Queued) {
        // No worker has begun it: the walk would only wait.
        RemoveQueued(node);
        const Order order = std::move(node.order);
        std::unique_ptr<Node> owned = std::move(at->second);
        known_.erase(at);
        lock.unlock();
        ListedDirectory listing = owned->result.handle ? ListDirectory(std::move(owned->result.handle))
                                                       : ListChild(*owned->parent, owned->entry);
        std::vector<Below> below = DirectoriesBelow(directory, order, listing);
        Acquire(lock);
        QueueBelow(below, listing);
        WakeWorker(1);
        return listing;
    }
    // Rather than wait, the walk reads what is left of the listing itself.
    while (node.state == Node::State::Reading && node.nextSlice < node.slices) ReadSlice(node, lock, false);
    ++takenFromWorkers_;
    if (!node.ready.load(std::memory_order_acquire)) WaitReady(node, lock);
    ListedDirectory listing = std::move(node.result);
    entriesHeld_ -= node.held;
    RemoveBegun(node);
    known_.erase(directory);
    --inFlight_;
    WakeWorker(std::max<size_t>(1, limit_ / kWakeShare));
    return listing;
}

void DirectoryPrefetch::WaitReady(Node& node, Lock& lock) {
    lock.unlock();
    const auto spinEnd = std::chrono::steady_clock::now() + kWalkSpin;
    while (!node.ready.load(std::memory_order_acquire) && !failed_ && std::chrono::steady_clock::now() < spinEnd) {
    }
    Acquire(lock);
    walkWaits_ = true;
    listingReady_.wait(lock, [&] { return node.ready.load(std::memory_order_acquire) || failed_; });
    walkWaits_ = false;
    if (failed_) {
        lock.unlock();
        RethrowFailure();
    }
}

size_t DirectoryPrefetch::TakenFromWorkers() {
    Lock lock(mutex_);
    return takenFromWorkers_;
}
