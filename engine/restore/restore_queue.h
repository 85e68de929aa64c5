// The rows of a restore between the thread reading the backup set and the
// workers writing files, and back in catalog order for their report. The
// reader adds a slot per row: done already (a directory, a link, a refusal)
// or carrying a file's read-ahead bytes for a worker. Consecutive files of
// one directory go to a worker together: files made in one directory at once
// wait for each other in the file system, files of different ones do not
// (a batch of a few files takes the next directory's too), and at most two
// workers write batches of many files into one directory at once.
// Slots are reported on the reader's thread, in the order they were added,
// and only a bounded number of files and bytes is ever in flight (a file's
// read-ahead bytes are freed once it is written, whatever waits before it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/restore/restore_places.h"
#include "engine/set/catalog_record.h"
#include "engine/set/extra_table.h"
#include "engine/set/stored_data_copy.h"
#include "frame/worker_pool.h"
#include "platform/directory_handle.h"

// A file to be written by a worker.
struct RestoreFileJob {
    std::shared_ptr<const platform::DirectoryHandle> directory;
    std::string name;     // in `directory`
    std::string display;  // the whole target path, for log lines
    std::string key;      // the target's key while in flight
    bool fresh = false;   // `directory` was made by this run and nothing stands at `name`
    bool exists = false;  // something stands at `name` (looked up unless fresh)
    // Too large to read ahead: the worker reads the stored bytes itself,
    // from blob files of its own, as it writes them.
    bool streamed = false;
    GatheredData stored;
    // A symbolic link to make instead of a file: its text, and its target
    // for the reader to note once it is made.
    bool link = false;
    std::string linkText;
    TargetPath target;
};

struct RestoreSlot {
    CatalogRecord row;
    std::vector<std::string> lines;  // the row's log lines, in order
    int outcome = 0;                 // the engine's, set by whoever did the work
    std::shared_ptr<const ExtraEntry> extra;  // the row's extra entry, if any
    std::unique_ptr<RestoreFileJob> job;  // null: done already
    // The job was left alone: the run was cancelled or failed before a
    // worker began it. Nothing was written for it.
    bool notReached = false;
};

class RestoreQueue {
public:
    using Work = std::function<void(RestoreSlot&)>;
    // `threads` workers run `work` for each slot with a job; `report` gets
    // every slot, in order, on the thread that adds them. With one thread
    // no worker is started: the caller does the jobs itself.
    RestoreQueue(size_t threads, Work work, Work report);
    // Stops the queue, waits for the files being written; slots not
    // reported yet are dropped (Stop and Drain first to report them).
    ~RestoreQueue();
    RestoreQueue(const RestoreQueue&) = delete;
    RestoreQueue& operator=(const RestoreQueue&) = delete;

    bool Threaded() const { return pool_ != nullptr; }
    // Adds the next slot and reports those done; waits while too much is in
    // flight.
    void Add(RestoreSlot slot);
    // Hands the files gathered so far to the workers.
    void Flush();
    // Waits for every slot and reports it.
    void Drain();
    // From here on no worker begins a job: those not begun are marked not
    // reached. The files being written are completed. Any thread.
    void Stop() { stopping_ = true; }
    // A job that threw (`work` catches what a single file's failure
    // throws, so this is the run's end: out of memory, say) stops the queue;
    // Add and Drain throw it on the reader's thread, once, after the slots
    // before it are reported.

private:
    struct Batch {
        std::vector<RestoreSlot> slots;
        const platform::DirectoryHandle* directory = nullptr;
        size_t jobs = 0;
        uint64_t bytes = 0;
        uint64_t written = 0;  // of `bytes`, those freed once written; guarded by mutex_
        bool done = false;     // guarded by mutex_
    };
    void ReportReady(bool wait);
    // Runs `batch`, then the batches of its directory that waited for it.
    void RunLine(Batch* batch);
    void RunBatch(Batch& batch);
    void RethrowFailure();
    // Counts the bytes the workers wrote and freed since the last call as
    // out of flight; under mutex_.
    void TakeWrittenBytes();

    Work work_, report_;
    size_t maxFiles_ = 0;
    uint64_t maxBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable batchDone_;
    std::deque<std::unique_ptr<Batch>> pending_;  // submitted, in order
    std::unique_ptr<Batch> open_;                 // being filled
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;  // under mutex_
    // Batches of one directory on the workers, and those waiting for them
    // (under mutex_): workers making files in one directory at once wait
    // for its lock, spinning on a processor.
    struct DirectoryLine {
        size_t running = 0;
        std::deque<Batch*> waiting;
    };
    std::unordered_map<const platform::DirectoryHandle*, DirectoryLine> lines_;
    uint64_t writtenBytes_ = 0;   // under mutex_: freed by workers, not yet taken off bytesInFlight_
    // The reader's alone: slots added and not reported, and their bytes
    // not yet freed.
    size_t filesInFlight_ = 0;
    uint64_t bytesInFlight_ = 0;
    // Last: its workers stop before the batches they use go.
    std::unique_ptr<WorkerPool> pool_;
};
