// The directory listings of a walk, made ahead of it on a few threads. The
// walk takes them one at a time, depth first; the workers list the
// directories it will come to next (those it descends into, in its order)
// while it is busy with the entries before them. A listing reads the names
// first and then their information in slices, which any worker (and the
// walk, rather than wait) may take, so that a large directory is not left to
// one thread. At most a fixed number of listings are made or wait, so memory
// stays bounded however far ahead the tree would let the workers go. Local
// directories only.
//
// Every directory is opened from its parent's handle without following a
// link, and checked to be the one its parent's listing named, by the
// workers as by the walk: a directory swapped for a link meanwhile is never
// listed, and the walk is told it changed.
//
// Idle workers and a walk waiting for a listing sleep on a condition, so
// that a busy machine's cores go to the threads with work (the walk spins
// briefly first: most of its waits are shorter than a sleep and a wake).
// Waking costs the waker a system call, so the walk wakes a sleeping worker
// only once a batch of listings has been taken, not for every one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/worker_pool.h"
#include "platform/directory_handle.h"
#include "platform/file_system.h"

// One directory's entries, in the walk's order: names compared as the
// catalog key does (case folded), then byte by byte, so that a walk over
// an unchanged tree meets the catalog's rows mostly in their order.
struct ListedDirectory {
    int openError = 0;  // the directory could not be listed at all
    // Its name no longer stood for the directory its parent's listing
    // named (a link, a file or another directory stands there now).
    bool changed = false;
    int listError = 0;  // the listing stopped early; `entries` holds what came before
    std::vector<platform::FileInfo> entries;
    // The directory listed: the walk opens its entries from here.
    std::shared_ptr<const platform::DirectoryHandle> handle;
    // What the unchanged test made on the listing thread found, if one was
    // made (`unchanged` empty: none): for each entry, whether a row of its
    // path shows it unchanged (0: the walk's own test decides), and whether
    // no row below the directory is of a path the listing no longer holds.
    std::vector<char> unchanged;
    bool noneGone = false;
};

// Lists the held directory `handle` on the calling thread.
ListedDirectory ListDirectory(std::shared_ptr<const platform::DirectoryHandle> handle);
// Opens the directory `entry` of `parent` (no link followed), checks that
// it is the one listed, and lists it.
ListedDirectory ListChild(const platform::DirectoryHandle& parent, const platform::FileInfo& entry);

class DirectoryPrefetch {
public:
    // Whether the walk lists the directory `entry` of `directory`, and its
    // stored path; called on the workers.
    using Descends = std::function<bool(const std::string& directory, const platform::FileInfo& entry,
                                        std::string& path)>;

    // `threads` workers listing up to `listings` directories ahead of the
    // walk; at most twice as many listings are held, and no more entries
    // than a fixed limit (a listing at a time passes it).
    // Whether the walk goes below a listed directory at all (no: none of its
    // directories is listed ahead); called on the workers. Null: always.
    using GoesBelow = std::function<bool(const ListedDirectory& listing)>;

    // Called on the thread that finished a listing, before the walk may take
    // it: fills in what the listing's unchanged test found. Null: none.
    using Judges = std::function<void(const std::string& directory, ListedDirectory& listing)>;

    DirectoryPrefetch(size_t threads, size_t listings, Descends descends, GoesBelow goesBelow = nullptr,
                      Judges judges = nullptr);
    // Drops what the walk did not take and waits for the work under way.
    ~DirectoryPrefetch();
    DirectoryPrefetch(const DirectoryPrefetch&) = delete;
    DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

    // The walk starts at `root`, held by `handle`.
    void Begin(const std::string& root, std::shared_ptr<const platform::DirectoryHandle> handle);
    // The listing of `directory`, the entry `entry` of the directory
    // `parent` holds: taken ready, finished here, or made here when no
    // worker has begun it. Throws, on the walk's thread, what a worker's
    // listing threw (out of memory, say): the listings after it would be
    // missing.
    ListedDirectory Take(const std::string& directory, const platform::DirectoryHandle& parent,
                         const platform::FileInfo& entry);
    // The listings Take found begun on a worker (the rest the walk made).
    size_t TakenFromWorkers();

private:
    // Walk order: the child indices from the root down.
    using Order = std::vector<uint32_t>;
    struct Node {
        std::string path;
        Order order;
        // Where it is opened from; the root comes held (result.handle).
        std::shared_ptr<const platform::DirectoryHandle> parent;
        platform::FileInfo entry;
        enum class State { Queued, Naming, Reading, Ready } state = State::Queued;
        std::atomic<bool> ready{false};  // state is Ready: for the walk's short spin
        platform::DirectoryListing listing;
        std::vector<std::string> names;
        std::vector<platform::FileInfo> entries;  // by name, while Reading
        std::vector<char> present;                // the name has not gone
        size_t held = 0;  // names, counted in entriesHeld_
        size_t slices = 0;
        size_t nextSlice = 0;
        size_t slicesLeft = 0;
        ListedDirectory result;
    };
    using Lock = std::unique_lock<std::mutex>;
    // Takes the lock, trying for a moment before sleeping on it: it is held
    // for short steps, far shorter than a sleep and a wake-up.
    static void Acquire(Lock& lock);

    void Work();
    void WorkUntilClosed();
    void RethrowFailure();
    // All of these with the mutex held; those taking the lock may drop it
    // while they work.
    void Queue(const std::string& path, Order order, std::shared_ptr<const platform::DirectoryHandle> parent,
               const platform::FileInfo* entry);
    bool CanStart() const;
    // Wakes an idle worker when there is work for it: for a listing, room
    // for `room` more of them.
    void WakeWorker(size_t room);
    // The queued_ and begun_ maps change only here, which keeps
    // beforeNext_ counted.
    void AddQueued(Node& node);
    void RemoveQueued(Node& node);
    void AddBegun(Node& node);
    void RemoveBegun(Node& node);
    // Listings begun strictly between the two orders (null `to`: the end).
    size_t BegunBetween(const Order& from, const Order* to) const;
    const Order* NextOrder() const { return queued_.empty() ? nullptr : &queued_.begin()->first; }
    // Waits for `node`, begun on a worker, to be ready (or for a failure).
    void WaitReady(Node& node, Lock& lock);
    Node* NodeWithSlices() const;
    // Reads the names of a queued node, then hands its slices out.
    void Start(Node& node, Lock& lock);
    // Reads the information of one slice of `node`; the last one finishes
    // it. `onWorker`: on a listing worker, not the walk.
    void ReadSlice(Node& node, Lock& lock, bool onWorker);
    void Finish(Node& node, Lock& lock, bool onWorker);
    struct Below {
        std::string path;
        Order order;
        size_t index;  // in the listing's entries
    };
    std::vector<Below> DirectoriesBelow(const std::string& path, const Order& order,
                                        const ListedDirectory& listing) const;
    void QueueBelow(std::vector<Below>& below, const ListedDirectory& listing);

    const size_t limit_;
    const Descends descends_;
    const GoesBelow goesBelow_;
    const Judges judges_;
    std::mutex mutex_;
    std::condition_variable workReady_;     // for idle workers
    std::condition_variable listingReady_;  // for the walk
    size_t idleWorkers_ = 0;
    bool walkWaits_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;  // under mutex_, once failed_
    size_t inFlight_ = 0;      // listings begun or ready, not yet taken
    size_t entriesHeld_ = 0;   // their names
    // Begun listings (in begun_) that the walk needs before the next
    // queued directory: all of them when none is queued.
    size_t beforeNext_ = 0;
    size_t takenFromWorkers_ = 0;
    std::map<Order, Node*> queued_;
    std::map<Order, Node*> reading_;  // with slices not handed out yet
    std::map<Order, Node*> begun_;    // being listed or ready
    std::unordered_map<std::string, std::unique_ptr<Node>> known_;
    // Last: its workers end before the state above goes.
    std::unique_ptr<WorkerPool> pool_;
};
