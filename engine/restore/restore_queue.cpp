#include "engine/restore/restore_queue.h"

#include <algorithm>
#include <utility>

namespace {

// A batch is one worker's: a directory's files up to these bounds.
constexpr size_t kBatchFiles = 1024;
constexpr uint64_t kBatchBytes = 4 << 20;
// Below these a batch takes the next directory's files too: each batch
// wakes a worker, which takes the reading thread's processor from it for a
// while, and one worker doing small directories in turn waits for no other.
constexpr size_t kBatchMinFiles = 64;
constexpr uint64_t kBatchMinBytes = 1 << 20;
// In flight at most: enough directories of small files for every worker.
constexpr size_t kFilesPerWorker = 1024;
constexpr uint64_t kMaxBytes = 64 << 20;
// What a slot costs besides its bytes, roughly.
constexpr uint64_t kSlotBytes = 512;
// Read-ahead bytes of at least this size are freed by the worker that wrote
// them. Freeing every file's there, and waking the reader for each batch,
// made a restore of 200,000 files of 1 to 4 KB slower (2.15 s against 1.70 s,
// seven rounds in turn at a load of 13 to 17); with this bound and a wake-up
// only when bytes are what holds the reader back, 1.82 s against 1.92 s.
constexpr size_t kFreedOnWorker = 64 << 10;
// Workers writing batches of many files into one directory at once. Each
// new file and each rename takes the directory's lock: more workers in
// /usr/share/man/man1 (18,000 files in 18 batches) spent a fifth of the
// restore's processor time spinning for it. Batches of fewer files (large
// ones, streamed ones) spend their time on the bytes and are not held back.
constexpr size_t kWorkersPerDirectory = 2;
constexpr size_t kLinedFiles = kBatchMinFiles;

}  // namespace

RestoreQueue::RestoreQueue(size_t threads, Work work, Work report)
    : work_(std::move(work)), report_(std::move(report)) {
    if (threads <= 1) return;
    maxFiles_ = kFilesPerWorker * (threads + 1);
    maxBytes_ = kMaxBytes;
    pool_ = std::make_unique<WorkerPool>(threads, maxFiles_);
}

RestoreQueue::~RestoreQueue() {
    // Queued batches still run, but write nothing.
    stopping_ = true;
    pool_.reset();
}

void RestoreQueue::Add(RestoreSlot slot) {
    if (!pool_) {
        report_(slot);
        return;
    }
    const uint64_t bytes = kSlotBytes + (slot.job ? slot.job->stored.bytes.size() : 0);
    // A streamed file has a batch of its own: the files after it need not
    // wait for it.
    const bool streamed = slot.job && slot.job->streamed;
    const bool full = open_ && (open_->jobs >= kBatchFiles || open_->bytes + bytes > kBatchBytes);
    const bool enough = open_ && (open_->jobs >= kBatchMinFiles || open_->bytes >= kBatchMinBytes);
    if (open_ && slot.job && open_->jobs > 0 &&
        (streamed || full || (enough && open_->directory != slot.job->directory.get())))
        Flush();
    if (!open_) open_ = std::make_unique<Batch>();
    if (slot.job) {
        open_->directory = slot.job->directory.get();
        ++open_->jobs;
    }
    open_->bytes += bytes;
    open_->slots.push_back(std::move(slot));
    ++filesInFlight_;
    bytesInFlight_ += bytes;
    // The open batch counts too: hand it over before waiting for room.
    if (streamed || filesInFlight_ >= maxFiles_ || bytesInFlight_ >= maxBytes_) Flush();
    ReportReady(false);
    while (filesInFlight_ >= maxFiles_ || bytesInFlight_ >= maxBytes_) ReportReady(true);
    RethrowFailure();
}

void RestoreQueue::Flush() {
    if (!pool_ || !open_) return;
    Batch* batch = open_.get();
    pending_.push_back(std::move(open_));
    if (batch->jobs == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->done = true;
        return;
    }
    if (batch->jobs < kLinedFiles) {
        pool_->Submit([this, batch](size_t) { RunBatch(*batch); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DirectoryLine& line = lines_[batch->directory];
        if (line.running >= kWorkersPerDirectory) {
            line.waiting.push_back(batch);
            return;
        }
        ++line.running;
    }
    pool_->Submit([this, batch](size_t) { RunLine(batch); });
}

void RestoreQueue::RunLine(Batch* batch) {
    const platform::DirectoryHandle* directory = batch->directory;
    for (;;) {
        // Once done, the batch may be gone: the reader reports and frees it.
        RunBatch(*batch);
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = lines_.find(directory);
        DirectoryLine& line = found->second;
        if (line.waiting.empty()) {
            if (--line.running == 0) lines_.erase(found);
            return;
        }
        batch = line.waiting.front();
        line.waiting.pop_front();
    }
}

void RestoreQueue::RunBatch(Batch& batch) {
    uint64_t written = 0;
    for (RestoreSlot& slot : batch.slots) {
        if (!slot.job) continue;
        if (stopping_) {
            slot.notReached = true;
            continue;
        }
        try {
            work_(slot);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stopping_ = true;
        }
        // Written: its bytes are needed no more, and the reader may read
        // on while the slots before it wait for their turn. Small ones stay
        // for the reader to free: freed here they would wait for the lock
        // of the reader's heap, which it takes for every row.
        if (slot.job->stored.bytes.size() >= kFreedOnWorker) {
            written += slot.job->stored.bytes.size();
            slot.job->stored = GatheredData{};
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.written = written;
        writtenBytes_ += written;
        batch.done = true;
    }
    batchDone_.notify_all();
}

void RestoreQueue::RethrowFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void RestoreQueue::ReportReady(bool wait) {
    while (!pending_.empty()) {
        Batch& head = *pending_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            TakeWrittenBytes();
            if (!head.done) {
                if (!wait) return;
                // A long file at the head holds back the report of those
                // after it, not the reading: the bytes they were written
                // from make room too.
                batchDone_.wait(lock, [this, &head] {
                    return head.done || (writtenBytes_ > 0 && filesInFlight_ < maxFiles_);
                });
                TakeWrittenBytes();
                if (!head.done) return;
            }
        }
        for (RestoreSlot& slot : head.slots) report_(slot);
        filesInFlight_ -= head.slots.size();
        bytesInFlight_ -= head.bytes - head.written;
        pending_.pop_front();
        if (wait) return;
    }
    // Nothing submitted is left: what waits is the open batch.
    if (wait && open_) Flush();
}

void RestoreQueue::TakeWrittenBytes() {
    bytesInFlight_ -= writtenBytes_;
    writtenBytes_ = 0;
}

void RestoreQueue::Drain() {
    if (!pool_) return;
    Flush();
    while (!pending_.empty()) ReportReady(true);
    RethrowFailure();
}
