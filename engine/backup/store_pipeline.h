// The backup run's store path across threads. The walk hands files over in
// walk order; workers open, read and compress them (small files several to
// a task, a large file in blocks each read by its own worker); the
// walk's thread, as the one writer, takes the results back in walk order
// and stores them exactly as a run on one thread does. A fixed budget of
// bytes and files is in flight, whatever the number or size of the files,
// so memory stays bounded: a file's charge covers its output as well as its
// input, so incompressible data cannot double what the budget allows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup/block_deflate.h"
#include "engine/backup/buffer_codec.h"
#include "engine/backup/piece_writer.h"
#include "engine/set/stored_chain.h"
#include "frame/worker_pool.h"
#include "platform/directory_handle.h"
#include "platform/file_system.h"

// One task's share of a file: the whole file, or one block of it.
struct StorePart {
    bool done = false;  // under StorePipeline::mutex
    bool failed = false;
    // What a worker's task threw, for the writer's thread to end the run with.
    std::exception_ptr failure;
    size_t charge = 0;  // bytes it counts against the pipeline's budget
    size_t compressor = 0;  // ... and those of a compressor of its own, until its worker freed it
    DeflateBlock block;
    // A block its worker reads (SubmitBlockRead): where it lies in the file,
    // the error its read ended with, and whether it was compressed with the
    // dictionary its worker read.
    uint64_t offset = 0;
    size_t length = 0;
    int readError = 0;
    bool primed = false;
};

// A file's extended attributes, read by the worker that read its bytes, so
// that the writer makes no call for them.
struct ReadAttributes {
    int error = 0;
    std::vector<std::pair<std::string, std::string>> list;
};

struct PendingFile {
    enum class Kind {
        Log,     // a log line of the walk, kept in its place
        Direct,  // stored by the writer itself, as on one thread
        Whole,   // read and compressed by one task
        Blocks,  // compressed in blocks, read by the workers where the file allows
    };
    Kind kind = Kind::Direct;
    std::string text;  // Log
    std::string path;
    std::shared_ptr<const platform::DirectoryHandle> directory;  // holds the entry
    platform::FileInfo entry;
    bool compress = true;
    // Results of reading.
    int32_t compressed = 1;  // Whole: the row's "Compressed" value
    bool openFailed = false;
    int openError = 0;
    bool changedWhileRead = false;  // it did not hold still while read
    bool movedWhileRead = false;    // ... and another read may find it still
    bool readAgain = false;         // Blocks: so it is; this read's blob rows are left behind
    bool allocationFailed = false;
    std::exception_ptr failure;  // Whole: what its task threw
    PieceResult result = PieceResult::Stored;
    std::vector<unsigned char> output;  // Whole
    uint64_t nativeBytes = 0;
    uint64_t storedBytes = 0;
    int readError = 0;
    ReadAttributes attributes;  // Whole, of a local file; Direct, of a directory or link read ahead
    // Direct: a directory's or link's metadata read by a worker (ReadAhead),
    // so that the writer makes no call for it; a link's text and its error.
    bool readAhead = false;
    int linkError = 0;
    std::string linkText;
    size_t held = 0;  // Direct: its count among the bytes in flight (StorePipeline::Hold)
    // In order; the writer takes them from the front. A vector: a deque
    // allocates twice when made, for every pending file, and a file has
    // only as many parts in flight as the budget holds.
    std::vector<std::unique_ptr<StorePart>> parts;
    bool allSubmitted = false;
    // The writer's progress through a Blocks file.
    bool started = false;
    StoredChain chain;
    BlockStreamJoin join;
    // Blocks read on the workers: the open file, its status before the
    // reads, and the writer's end of the stream (a short block ends it; the
    // blocks after it are dropped) and last block taken, whose end primes
    // the next one.
    std::shared_ptr<platform::File> source;
    std::unique_ptr<ReadWatch> watch;
    bool ended = false;
    DeflateBlock previous;
};

class StorePipeline {
public:
    StorePipeline(size_t threads, Compression compression);
    ~StorePipeline();

    size_t Threads() const { return workers_.size(); }
    // Bytes in flight, or files waiting for the writer, at their limit. A
    // file whose compressor needs `extra` bytes more than the default
    // level's waits until they fit beside what is in flight, or for nothing
    // to be in flight.
    bool Full(size_t extra = 0) const {
        if (queue_.size() >= fileLimit_) return true;
        const size_t held = inFlightBytes_ + compressorBytes_.load();
        return extra == 0 ? held >= byteBudget_ : held > 0 && held + extra > byteBudget_;
    }
    bool HasPending() const { return !queue_.empty(); }
    PendingFile& Head() { return *queue_.front(); }
    void PopHead() { queue_.pop_front(); }
    PendingFile& Add(std::unique_ptr<PendingFile> file);

    // Reads and compresses a Whole file on a worker. Small files wait in a
    // batch that one task takes, so that a worker is woken once for many.
    void SubmitWhole(PendingFile& file);
    // What a Whole file's compressor holds beyond a worker's kept state.
    size_t ExtraForWhole(const PendingFile& file) const {
        return file.compress ? OwnCompressorBytes(compression_, file.entry.size) : 0;
    }
    // Reads a Direct directory's or link's extended attributes (of a local
    // one) and a link's text on a worker, in the batches of small files.
    void SubmitReadAhead(PendingFile& file);
    // Compresses the next block of a Blocks file on a worker.
    void SubmitBlock(PendingFile& file, std::unique_ptr<StorePart> part);
    // Reads the part's `length` bytes at its `offset` from the file's
    // `source` on a worker, and compresses them there: the block is the
    // stream's last when it is marked so or its read came short. Its
    // dictionary is read too when it is compressed; the writer checks it
    // against the block before.
    void SubmitBlockRead(PendingFile& file, std::unique_ptr<StorePart> part);
    bool Done(StorePart& part);
    // Waits for a part, handing its batch to the workers first.
    void WaitDone(StorePart& part);
    // The writer took a part's result.
    void Release(const StorePart& part) { inFlightBytes_ -= part.charge; }
    // A Direct file the writer compresses itself counts `bytes` in flight
    // until it is stored (Unhold).
    void Hold(PendingFile& file, size_t bytes) {
        file.held += bytes;
        compressorBytes_ += bytes;
    }
    void Unhold(PendingFile& file) {
        compressorBytes_ -= file.held;
        file.held = 0;
    }
    // Waits for every task, then forgets every pending file.
    void DropAll();
    // A block's input and output buffers used before, or new ones: a fresh
    // 512 KiB costs a page fault per page, and one freed on another thread
    // than its worker's goes back to the system. The writer's thread alone
    // calls these.
    void TakeBuffers(DeflateBlock& block);
    void GiveBack(DeflateBlock& block);

private:
    struct Worker {
        BufferCodec codec;
        BlockDeflater blocks;
        std::vector<char> read = std::vector<char>(kReadBufferSize);
        // A level-0 file's stream and its pieces.
        ReusableDeflate deflate;
        std::vector<unsigned char> pieceOutput = std::vector<unsigned char>(kOutputBufferSize);
        std::vector<unsigned char> input;  // a whole file's bytes
    };
    void Finish(StorePart& part);
    void Batch(PendingFile& file, size_t charge, size_t compressor = 0);
    void SubmitBatch();
    static void ReadEntry(PendingFile& file);
    void TrimSpares();
    void DropSpares();
    void CompressWhole(Worker& worker, PendingFile& file) const;
    void ReadAndEncode(Worker& worker, platform::File& source, StorePart& part) const;

    std::deque<std::unique_ptr<PendingFile>> queue_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<PendingFile*> batch_;
    size_t batchBytes_ = 0;
    size_t inFlightBytes_ = 0;
    // Compressors of their own that workers (or the writer, Hold) hold now:
    // counted out as soon as each is freed, before the writer takes the file.
    std::atomic<size_t> compressorBytes_{0};
    size_t byteBudget_;
    size_t fileLimit_;
    const Compression compression_;
    // The writer's thread's alone.
    std::vector<std::vector<unsigned char>> spareInputs_;
    std::vector<std::vector<unsigned char>> spareOutputs_;
    size_t spareBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable partDone_;
    const StorePart* awaited_ = nullptr;  // under mutex_: the part the writer waits for
    // Last, so that it is joined before what its tasks use is freed.
    std::unique_ptr<WorkerPool> pool_;
};
