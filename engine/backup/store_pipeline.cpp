#include "engine/backup/store_pipeline.h"

#include "platform/file_metadata.h"

#include <algorithm>
#include <cerrno>
#include <new>


namespace {

// A batch of small files goes to the workers at this many files or bytes.
constexpr size_t kBatchFiles = 32;
constexpr size_t kBatchBytes = 256 * 1024;
// A worker keeps its input buffer for the next file up to this size.
constexpr size_t kKeptInput = 512 * 1024;
// What a file costs besides its bytes: its buffers and bookkeeping.
constexpr size_t kFileCharge = 4096;

}  // namespace

StorePipeline::StorePipeline(size_t threads, Compression compression) : compression_(compression) {
    threads = std::max<size_t>(1, threads);
    for (size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
    // Enough work to keep every worker busy while the writer catches up.
    const size_t tasks = 3 * threads + 2;
    // A block in flight holds its input and its output.
    byteBudget_ = tasks * 2 * kDeflateBlockSize;
    fileLimit_ = tasks * 2 * kBatchFiles;
    pool_ = std::make_unique<WorkerPool>(threads, tasks);
}

StorePipeline::~StorePipeline() { pool_.reset(); }

PendingFile& StorePipeline::Add(std::unique_ptr<PendingFile> file) {
    queue_.push_back(std::move(file));
    return *queue_.back();
}

// Wakes the writer only when it waits for this very part.
void StorePipeline::Finish(StorePart& part) {
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        part.done = true;
        awaited = awaited_ == &part;
    }
    if (awaited) partDone_.notify_one();
}

void StorePipeline::SubmitWhole(PendingFile& file) {
    // The spares serve a run of large files; small ones keep none.
    DropSpares();
    // Its output, which is all it holds besides a compressor of its own:
    // the input passes through the worker's buffer.
    const size_t compressor = ExtraForWhole(file);
    Batch(file, static_cast<size_t>(DeflatedSizeBound(file.entry.size)) + kFileCharge, compressor);
    // Not behind files of a batch, where it would count while they are read.
    if (compressor > 0) SubmitBatch();
}

void StorePipeline::SubmitReadAhead(PendingFile& file) {
    file.readAhead = true;
    Batch(file, kFileCharge);
}

void StorePipeline::Batch(PendingFile& file, size_t charge, size_t compressor) {
    file.parts.push_back(std::make_unique<StorePart>());
    StorePart& part = *file.parts.back();
    part.charge = charge;
    inFlightBytes_ += part.charge;
    part.compressor = compressor;
    compressorBytes_ += compressor;
    batch_.push_back(&file);
    batchBytes_ += part.charge;
    if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) SubmitBatch();
}

void StorePipeline::ReadEntry(PendingFile& file) {
    try {
        if (file.entry.type == platform::EntryType::Symlink)
            file.linkError = file.directory->ReadLink(file.entry.name, file.linkText);
        // Through the walk's handle of the directory itself or of the link's directory.
        const std::string name = file.entry.type == platform::EntryType::Directory ? "" : file.entry.name;
        if (file.entry.local)
            file.attributes.error = file.directory ? platform::ReadExtendedAttributesAt(*file.directory, name,
                                                                                        file.attributes.list)
                                                   : EBADF;
    } catch (const std::bad_alloc&) {
        file.allocationFailed = true;
    } catch (...) {
        file.failure = std::current_exception();
    }
}

void StorePipeline::SubmitBatch() {
    if (batch_.empty()) return;
    pool_->Submit([this, batch = std::move(batch_)](size_t index) {
        Worker& worker = *workers_[index];
        for (PendingFile* file : batch) {
            StorePart& part = *file->parts.front();
            if (file->readAhead) ReadEntry(*file);
            else CompressWhole(worker, *file);
            compressorBytes_ -= part.compressor;
            Finish(part);
        }
    });
    batch_.clear();
    batchBytes_ = 0;
}

void StorePipeline::CompressWhole(Worker& worker, PendingFile& file) const {
    try {
        int error = 0;
        std::unique_ptr<platform::File> opened = file.directory->OpenListedFile(file.entry.name, file.entry, error);
        if (!opened) {
            file.openFailed = true;
            file.openError = error;
            return;
        }
        const PieceSink sink = [&file](const void* data, size_t length) {
            const auto* bytes = static_cast<const unsigned char*>(data);
            file.output.insert(file.output.end(), bytes, bytes + length);
            return true;
        };
        // A file that changes while it is read is read again, from its start.
        for (int attempt = 1;; ++attempt) {
            ReadWatch watch(*opened);
            PieceReader reader(*opened, file.entry.size);
            file.output.clear();
            file.storedBytes = 0;
            if (file.compress) {
                file.result = EncodeWholeFile(worker.codec, reader, compression_, worker.input, file.output,
                                              file.compressed);
                file.storedBytes = file.output.size();
                // A zstd file's bytes may be many blocks: not kept for the next one.
                if (worker.input.capacity() > kKeptInput) worker.input = {};
            } else {
                // The steps of the writer's own level-0 store, so the same stream.
                file.output.reserve(static_cast<size_t>(DeflatedSizeBound(file.entry.size)));
                file.result = DeflatePieces(worker.deflate, reader, worker.read.data(), worker.pieceOutput.data(),
                                            sink, file.storedBytes, Z_NO_COMPRESSION);
            }
            file.nativeBytes = reader.BytesRead();
            file.readError = reader.ReadError();
            const ReadWatch::Outcome outcome = file.result == PieceResult::Stored
                                                   ? watch.After(file.nativeBytes, file.readError)
                                                   : ReadWatch::Outcome::Still;
            file.changedWhileRead = outcome != ReadWatch::Outcome::Still;
            if (outcome != ReadWatch::Outcome::Moved || attempt == kReadAttempts ||
                opened->Seek(0, platform::SeekOrigin::Begin) != 0)
                break;
        }
        // Through the open file: its path may lead elsewhere by now.
        if (file.entry.local) file.attributes.error = opened->ExtendedAttributes(file.attributes.list);
    } catch (const std::bad_alloc&) {
        file.allocationFailed = true;
        file.output = {};
    } catch (...) {
        // Whatever else: the writer ends the run with it.
        file.failure = std::current_exception();
        file.output = {};
    }
}

void StorePipeline::SubmitBlock(PendingFile& file, std::unique_ptr<StorePart> owned) {
    StorePart* part = owned.get();
    part->charge = part->block.input.size() + part->block.dictionary.size() +
                   static_cast<size_t>(DeflatedSizeBound(part->block.input.size())) + kFileCharge;
    inFlightBytes_ += part->charge;
    file.parts.push_back(std::move(owned));
    pool_->Submit([this, part](size_t index) {
        try {
            Worker& worker = *workers_[index];
            part->failed = !EncodeBlock(worker.blocks, worker.codec, part->block, BlockLevel(compression_));
        } catch (...) {
            part->failure = std::current_exception();
        }
        Finish(*part);
    });
}

void StorePipeline::SubmitBlockRead(PendingFile& file, std::unique_ptr<StorePart> owned) {
    StorePart* part = owned.get();
    const size_t dictionary = static_cast<size_t>(std::min<uint64_t>(part->offset, kDeflateDictionarySize));
    part->charge = part->length + dictionary + static_cast<size_t>(DeflatedSizeBound(part->length)) + kFileCharge;
    inFlightBytes_ += part->charge;
    file.parts.push_back(std::move(owned));
    pool_->Submit([this, part, source = file.source](size_t index) {
        try {
            ReadAndEncode(*workers_[index], *source, *part);
        } catch (...) {
            part->failure = std::current_exception();
        }
        Finish(*part);
    });
}

void StorePipeline::ReadAndEncode(Worker& worker, platform::File& source, StorePart& part) const {
    DeflateBlock& block = part.block;
    block.input.resize(part.length);
    const int64_t got = source.ReadShared(block.input.data(), part.length, static_cast<int64_t>(part.offset),
                                          part.readError);
    block.input.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // The file ended, shrank or failed: what was read ends the stream.
    if (block.input.size() < part.length) block.last = true;
    if (StoreIfIncompressible(worker.codec, block)) return;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(part.offset, kDeflateDictionarySize));
    block.dictionary.resize(size);
    int error = 0;
    const int64_t primed =
        size == 0 ? 0 : source.ReadShared(block.dictionary.data(), size, static_cast<int64_t>(part.offset - size), error);
    block.dictionary.resize(primed > 0 ? static_cast<size_t>(primed) : 0);
    part.primed = true;
    part.failed = !CompressBlock(worker.blocks, block, BlockLevel(compression_));
}

bool StorePipeline::Done(StorePart& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return part.done;
}

void StorePipeline::WaitDone(StorePart& part) {
    // The part may be in the batch no worker has yet.
    SubmitBatch();
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = &part;
    partDone_.wait(lock, [&part] { return part.done; });
    awaited_ = nullptr;
}

void StorePipeline::DropAll() {
    SubmitBatch();
    for (const std::unique_ptr<PendingFile>& file : queue_)
        for (const std::unique_ptr<StorePart>& part : file->parts) WaitDone(*part);
    queue_.clear();
    inFlightBytes_ = 0;
    compressorBytes_ = 0;
}

namespace {

std::vector<unsigned char> TakeSpare(std::vector<std::vector<unsigned char>>& spares) {
    if (spares.empty()) return {};
    std::vector<unsigned char> buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
}

}  // namespace

void StorePipeline::TakeBuffers(DeflateBlock& block) {
    block.input = TakeSpare(spareInputs_);
    block.output = TakeSpare(spareOutputs_);
    spareBytes_ -= block.input.capacity() + block.output.capacity();
    block.output.clear();
}

void StorePipeline::GiveBack(DeflateBlock& block) {
    spareBytes_ += block.input.capacity() + block.output.capacity();
    spareInputs_.push_back(std::move(block.input));
    spareOutputs_.push_back(std::move(block.output));
    TrimSpares();
}

void StorePipeline::DropSpares() {
    if (spareInputs_.empty()) return;
    spareInputs_.clear();
    spareOutputs_.clear();
    spareBytes_ = 0;
}

// Spare buffers and the bytes in flight stay within the budget together.
void StorePipeline::TrimSpares() {
    while (!spareInputs_.empty() && spareBytes_ + inFlightBytes_ > byteBudget_) {
        spareBytes_ -= spareInputs_.back().capacity() + spareOutputs_.back().capacity();
        spareInputs_.pop_back();
        spareOutputs_.pop_back();
    }
}
