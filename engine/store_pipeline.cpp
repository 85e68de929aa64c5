/*
 * Copies or compresses queued files on a worker pool while the calling side keeps them in order in
 * queue_. A submitted task writes its results into the PendingFile or StorePart, then marks the
 * part done through Finish; Done and WaitDone read that flag under the same mutex. The lock also
 * makes the results visible to the waiting thread, so they may be read only once the part is done.
 */
#include "engine/store_pipeline.h"

#include <new>

StorePipeline::StorePipeline(size_t threads) {
    threads = std::max<size_t>(1, threads);
    for (size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
    // Enough tasks to keep every worker busy while the writer catches up.
    limit_ = 3 * threads + 2;
    // Tasks index workers_, so the workers are built before the pool. With 4 threads limit_ is 3 *
    // 4 + 2 = 14.
    pool_ = std::make_unique<WorkerPool>(threads, limit_);
}

// The pool goes first, while the workers, queue and mutex its tasks use still exist.
StorePipeline::~StorePipeline() { pool_.reset(); }

// The queue holds pointers, so the returned reference stays valid while further files are added.
PendingFile& StorePipeline::Add(std::unique_ptr<PendingFile> file) {
    queue_.push_back(std::move(file));
    return *queue_.back();
}

void StorePipeline::Finish(StorePart& part) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        part.done = true;
    }
    partDone_.notify_all();
}

void StorePipeline::SubmitWhole(PendingFile& file) {
    file.parts.push_back(std::make_unique<StorePart>());
    StorePart* part = file.parts.back().get();
    ++inFlight_;
    pool_->Submit([this, &file, part](size_t index) {
        Worker& worker = *workers_[index];
        try {
            int error = 0;
            std::unique_ptr<platform::File> opened =
                platform::OpenFile(file.path, platform::kOpenRead | platform::kOpenNoFollow, error);
            if (!opened) {
                file.openFailed = true;
            } else {
                PieceReader reader(*opened, file.entry.size);
                file.output.reserve(static_cast<size_t>(
                    file.compress ? DeflatedSizeBound(file.entry.size) : file.entry.size));
                const PieceSink sink = [&file](const void* data, size_t length) {
                    const auto* bytes = static_cast<const unsigned char*>(data);
                    file.output.insert(file.output.end(), bytes, bytes + length);
                    return true;
                };
                file.result = file.compress
                                  ? DeflatePieces(worker.deflate, reader, worker.read.data(),
                                                  worker.output.data(), sink, file.storedBytes)
                                  : CopyPieces(reader, worker.read.data(), sink, file.storedBytes);
                file.nativeBytes = reader.BytesRead();
                file.readError = reader.ReadError();
            }
        } catch (const std::bad_alloc&) {
            // The failure is recorded instead of leaving the task, so that Finish still runs;
            // otherwise WaitDone would block forever.
            file.allocationFailed = true;
            file.output = {};
        }
        Finish(*part);
    });
}

void StorePipeline::SubmitBlock(PendingFile& file, std::unique_ptr<StorePart> owned) {
    // Taken before the move, which leaves `owned` null.
    StorePart* part = owned.get();
    file.parts.push_back(std::move(owned));
    ++inFlight_;
    pool_->Submit([this, part](size_t index) {
        try {
            part->failed = !workers_[index]->blocks.Compress(part->block);
        } catch (const std::bad_alloc&) {
            part->failed = true;
        }
        Finish(*part);
    });
}

bool StorePipeline::Done(StorePart& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return part.done;
}

void StorePipeline::WaitDone(StorePart& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    partDone_.wait(lock, [&part] { return part.done; });
}

void StorePipeline::DropAll() {
    // Tasks hold plain references and pointers into the queue, so each part must be done before
    // clear() frees it.
    for (const std::unique_ptr<PendingFile>& file : queue_)
        for (const std::unique_ptr<StorePart>& part : file->parts) WaitDone(*part);
    queue_.clear();
    inFlight_ = 0;
}
