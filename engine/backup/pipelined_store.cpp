// The writer's side of the store pipeline (store_pipeline.h): files are
// handed over in walk order and stored in that order by the same steps as on
// one thread, so that the set, the log and the checkpoints are the same.
#include <cstdarg>
#include <cstring>

#include "engine/backup/backup_run.h"
#include "frame/log.h"

namespace {

// Clears a flag however the scope is left (the store throws on a failed write).
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

std::string BackupRun::FormatForLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogMessage(format, args);
    va_end(args);
    return text;
}

void BackupRun::DeferLog(std::string text) const {
    auto line = std::make_unique<PendingFile>();
    line->kind = PendingFile::Kind::Log;
    line->text = std::move(text);
    pipeline_->Add(std::move(line));
}

bool BackupRun::HandOver(const std::string& path, std::shared_ptr<const platform::DirectoryHandle> directory,
                            const platform::FileInfo& entry, bool compress) {
    auto file = std::make_unique<PendingFile>();
    file->path = path;
    file->directory = std::move(directory);
    file->entry = entry;
    file->compress = compress;
    // A large file on one thread is stored as it is read, so that its bytes
    // never wait in memory; with more threads its blocks are compressed apart.
    const bool large = entry.size > WholeLimit(compression_);
    // Directories, links, large level-0 files and files that may have holes
    // are the writer's own work; a small level-0 file (a quarter of a text
    // tree's files are compressed already) is read on a worker, whose
    // level-0 stream is the writer's byte for byte.
    const bool mayBeSparse = entry.local && entry.allocatedBytes < entry.size;
    // A large file of a zstd job is one frame that libzstd's threads make.
    if (entry.type != platform::EntryType::File || (!compress && large) || mayBeSparse ||
        (large && pipeline_->Threads() == 1) || StreamsZstd(compress, entry.size))
        file->kind = PendingFile::Kind::Direct;
    else file->kind = large ? PendingFile::Kind::Blocks : PendingFile::Kind::Whole;
    const size_t extra = ExtraCompressorBytes(*file);
    WaitForRoom(extra);
    if (stopped_) return false;
    PendingFile& pending = pipeline_->Add(std::move(file));
    if (pending.kind == PendingFile::Kind::Direct && extra > 0) pipeline_->Hold(pending, extra);
    switch (pending.kind) {
        case PendingFile::Kind::Whole: pipeline_->SubmitWhole(pending); break;
        case PendingFile::Kind::Direct:
            // What a directory or link needs besides its listing is read ahead.
            if ((entry.type == platform::EntryType::Directory && entry.local) ||
                entry.type == platform::EntryType::Symlink)
                pipeline_->SubmitReadAhead(pending);
            break;
        case PendingFile::Kind::Blocks:
            if (!ReadBlocksUntilStill(pending)) return false;
            break;
        default: break;
    }
    CommitReady();
    return true;
}

// Hands a large file's blocks to the workers, each primed with the 32 KiB
// before it: read on the walk's thread (ahead of the workers) where the file
// cannot be read from several threads at once, else by the workers.
bool BackupRun::ReadBlocks(PendingFile& file) {
    int error = 0;
    std::unique_ptr<platform::File> opened = file.directory->OpenListedFile(file.entry.name, file.entry, error);
    if (!opened) {
        file.openFailed = true;
        file.openError = error;
        file.allSubmitted = true;
        return true;
    }
    // Through the open file: its path may lead elsewhere by now.
    if (file.entry.local) file.attributes.error = opened->ExtendedAttributes(file.attributes.list);
    if (opened->SharedReads()) return SubmitBlockReads(file, std::move(opened));
    ReadWatch watch(*opened);
    PieceReader reader(*opened, file.entry.size);
    std::vector<unsigned char> dictionary;
    for (;;) {
        auto part = std::make_unique<StorePart>();
        pipeline_->TakeBuffers(part->block);
        part->block.input.resize(kDeflateBlockSize);
        const size_t got = reader.Read(reinterpret_cast<char*>(part->block.input.data()), kDeflateBlockSize);
        part->block.input.resize(got);
        part->block.dictionary = dictionary;
        KeepDictionary(part->block.input, dictionary);
        part->block.last = got < kDeflateBlockSize || reader.BytesRead() >= file.entry.size;
        const bool last = part->block.last;
        pipeline_->SubmitBlock(file, std::move(part));
        if (last) break;
        // The writer may store earlier files, and this one's first blocks.
        WaitForRoom();
        if (stopped_) return false;  // the pending files, this one too, are gone
    }
    file.nativeBytes = reader.BytesRead();
    file.readError = reader.ReadError();
    const ReadWatch::Outcome outcome = watch.After(file.nativeBytes, file.readError);
    file.changedWhileRead = outcome != ReadWatch::Outcome::Still;
    file.movedWhileRead = outcome == ReadWatch::Outcome::Moved;
    file.allSubmitted = true;
    return true;
}

// The workers read the blocks, so that this thread, which writes every
// byte into the set, need not read them too. Whether the file held still is
// known once the writer has taken every block (CommitBlocks).
bool BackupRun::SubmitBlockReads(PendingFile& file, std::unique_ptr<platform::File> opened) {
    file.source = std::move(opened);
    file.watch = std::make_unique<ReadWatch>(*file.source);
    for (uint64_t offset = 0;; offset += kDeflateBlockSize) {
        auto part = std::make_unique<StorePart>();
        pipeline_->TakeBuffers(part->block);
        part->offset = offset;
        part->length = static_cast<size_t>(std::min<uint64_t>(kDeflateBlockSize, file.entry.size - offset));
        part->block.last = offset + part->length >= file.entry.size;
        // Taken here rather than on the workers, whose allocator arenas
        // would each keep their own.
        part->block.input.reserve(kDeflateBlockSize);
        part->block.output.reserve(static_cast<size_t>(DeflatedSizeBound(kDeflateBlockSize)));
        const bool last = part->block.last;
        pipeline_->SubmitBlockRead(file, std::move(part));
        if (last) break;
        WaitForRoom();
        if (stopped_) return false;
    }
    file.allSubmitted = true;
    return true;
}

bool BackupRun::ReadBlocksUntilStill(PendingFile& first) {
    PendingFile* file = &first;
    for (int attempt = 1;; ++attempt) {
        if (!ReadBlocks(*file)) return false;
        if (!file->movedWhileRead || attempt == kReadAttempts) return true;
        // Its blocks went to the set as they were done. Its last step waits
        // for a CommitHead on this thread, which then leaves them behind.
        file->readAgain = true;
        auto again = std::make_unique<PendingFile>();
        again->kind = PendingFile::Kind::Blocks;
        again->path = file->path;
        again->directory = file->directory;
        again->entry = file->entry;
        again->compress = file->compress;
        WaitForRoom();
        if (stopped_) return false;
        file = &pipeline_->Add(std::move(again));
    }
}

void BackupRun::WaitForRoom(size_t extra) {
    while (pipeline_->Full(extra) && !stopped_ && pipeline_->HasPending())
        if (!CommitHead(true)) break;
}

// At a high level a compressor holds tens of megabytes: what it holds beyond
// the default level's counts among the bytes in flight, so that the run
// stays within its memory whatever the level.
size_t BackupRun::ExtraCompressorBytes(const PendingFile& file) const {
    if (file.kind == PendingFile::Kind::Whole) return pipeline_->ExtraForWhole(file);
    if (!StreamsZstd(file.compress, file.entry.size)) return 0;
    const size_t stream = ZstdStream::MemoryFor(compression_.level, file.entry.size, pipeline_->Threads());
    const size_t allowed = ZstdStream::MemoryFor(kDefaultZstdLevel, file.entry.size, pipeline_->Threads());
    return stream > allowed ? stream - allowed : 0;
}

void BackupRun::CommitReady() {
    while (!stopped_ && pipeline_->HasPending())
        if (!CommitHead(false)) return;
}

void BackupRun::CommitAll() {
    if (!pipeline_) return;
    while (!stopped_ && pipeline_->HasPending())
        if (!CommitHead(true)) break;
    pipeline_->DropAll();
}

// The one task of a Whole file or a read-ahead, once done (waited for when
// `wait`); false while it is not.
bool BackupRun::TakeOnlyPart(PendingFile& file, bool wait) {
    StorePart& part = *file.parts.front();
    if (!pipeline_->Done(part)) {
        if (!wait) return false;
        pipeline_->WaitDone(part);
    }
    pipeline_->Release(part);
    return true;
}

bool BackupRun::CommitHead(bool wait) {
    FlagScope committing(committing_);
    PendingFile& file = pipeline_->Head();
    switch (file.kind) {
        case PendingFile::Kind::Log: log_("%s", file.text.c_str()); break;
        case PendingFile::Kind::Direct:
            if (file.readAhead) {
                if (!TakeOnlyPart(file, wait)) return false;
                StoreReadAhead(file);
            } else {
                StoreNow(file.path, file.directory.get(), file.entry, file.compress);
                pipeline_->Unhold(file);
            }
            break;
        case PendingFile::Kind::Whole:
            if (!TakeOnlyPart(file, wait)) return false;
            CommitWhole(file);
            break;
        case PendingFile::Kind::Blocks:
            if (!CommitBlocks(file, wait)) return false;
            break;
    }
    if (stopped_) pipeline_->DropAll();
    else pipeline_->PopHead();
    return true;
}

bool BackupRun::StoreReadAhead(PendingFile& file) {
    if (file.allocationFailed) {
        Log("Problem allocating memory (BackupFile)");
        StopRunFor("out of memory");
        return false;
    }
    if (StopsOnTaskFailure(file.failure)) return false;
    if (file.entry.type == platform::EntryType::Directory)
        return StoreDirectoryNow(file.path, file.directory.get(), file.entry, &file.attributes);
    return StoreLinkNow(file.path, *file.directory, file.entry, &file);
}

bool BackupRun::CommitWhole(PendingFile& file) {
    if (!MakeRoomInBlobFile(file.path, file.entry, DeflatedSizeBound(file.entry.size))) return false;
    if (file.openFailed) {
        LogOpenFailure(file.path, file.openError);
        return false;
    }
    if (file.allocationFailed) {
        Log("Problem allocating memory (BackupFile)");
        StopRunFor("out of memory");
        return false;
    }
    if (StopsOnTaskFailure(file.failure)) return false;
    const BlobProducer produce = [&](const PieceSink& sink, uint64_t& storedBytes,
                                     uint64_t& nativeBytes, int& readError) {
        // The same pieces a run on one thread appends.
        storedBytes = 0;
        for (size_t at = 0; at < file.output.size(); at += kPieceSize) {
            const size_t length = std::min(kPieceSize, file.output.size() - at);
            if (!sink(file.output.data() + at, length)) return PieceResult::SinkFailed;
            storedBytes += length;
        }
        nativeBytes = file.nativeBytes;
        readError = file.readError;
        return file.result;
    };
    StoredChain stored;
    if (!WriteBlobRecord(file.path, produce, file.entry.size, stored)) return false;
    file.output = {};
    return InsertFileRow(file.path, file.entry, file.compressed, stored, file.changedWhileRead, &file.attributes);
}

// Appends the blocks that are ready, in order; completes the file once the
// last one is in. False while blocks are missing.
bool BackupRun::CommitBlocks(PendingFile& file, bool wait) {
    const auto failed = [&]() {
        if (!stopped_) {
            Log("Problem writing blob record %d for %s (%s)", file.chain.recId, file.path.c_str(),
                blobStore_.GetErrMsg());
            StopRun("the backup set cannot be written (" + std::string(blobStore_.GetErrMsg()) + ")");
        }
        return false;
    };
    // The stream continues in the next blob file when a row is full.
    const auto append = [&](const unsigned char* data, size_t length) {
        return length == 0 || AppendToBlobRow(file.chain, data, length) || failed();
    };
    if (!file.started) {
        file.started = true;
        // Only a failed new blob file refuses it here, and that stops the run.
        if (!MakeRoomInBlobFile(file.path, file.entry, DeflatedSizeBound(file.entry.size))) return true;
        if (file.openFailed) {
            LogOpenFailure(file.path, file.openError);
            return true;
        }
        BeginBlobRow(file.chain);
        const std::vector<unsigned char> header = BlockStreamJoin::Header();
        if (!append(header.data(), header.size())) return true;
    }
    while (!file.parts.empty()) {
        StorePart& part = *file.parts.front();
        if (!pipeline_->Done(part)) {
            if (!wait) return false;
            pipeline_->WaitDone(part);
        }
        pipeline_->Release(part);
        if (file.ended) {
            pipeline_->GiveBack(part.block);
            file.parts.erase(file.parts.begin());
            continue;
        }
        if (StopsOnTaskFailure(part.failure)) return true;
        if (file.source && !TakeReadBlock(file, part)) part.failed = true;
        if (part.failed) {
            Log("Deflate error for %s; the run ends", file.path.c_str());
            compressionFailed_ = true;
            StopRunFor("a deflate error");
            return true;
        }
        // In one piece, so that the blob file takes it in one write (on a
        // thread of its own: this one goes on to the next block); its bytes
        // in the file are those of smaller pieces.
        if (!AppendToBlobRow(file.chain, part.block.output)) {
            failed();
            return true;
        }
        if (part.block.output.capacity() == 0) blobStore_.TakeWrittenBuffer(part.block.output);
        file.join.Add(part.block);
        if (file.source) {
            pipeline_->GiveBack(file.previous);
            file.previous = std::move(part.block);
        } else {
            pipeline_->GiveBack(part.block);
        }
        file.parts.erase(file.parts.begin());
    }
    if (!file.allSubmitted) return false;
    if (file.source) EndBlockReads(file);
    const std::vector<unsigned char> trailer = file.join.Trailer();
    if (!append(trailer.data(), trailer.size())) return true;
    if (!EndBlobRow(file.chain, file.path)) return true;
    if (file.readAgain) {
        LeaveBlobRowBehind(file.chain);
        return true;
    }
    if (file.source && file.movedWhileRead) {
        // Read again on this thread, as a run on one thread does.
        LeaveBlobRowBehind(file.chain);
        StoreNow(file.path, file.directory.get(), file.entry, file.compress, 2);
        return true;
    }
    LogShortRead(file.path, file.readError, file.nativeBytes, file.entry.size);
    file.chain.nativeBytes = file.nativeBytes;
    InsertFileRow(file.path, file.entry, kStoredZlib, file.chain, file.changedWhileRead,
                  file.entry.local ? &file.attributes : nullptr);
    return true;
}

// Takes a block read on a worker in stream order: its bytes count as read,
// and it is compressed again here when the dictionary its worker read is not
// the end of the block before (the file changed between the two reads), so
// that the stream always inflates to the bytes the blocks hold.
bool BackupRun::TakeReadBlock(PendingFile& file, StorePart& part) {
    DeflateBlock& block = part.block;
    file.nativeBytes += block.input.size();
    if (file.readError == 0) file.readError = part.readError;
    if (block.last) file.ended = true;
    if (!part.primed || part.offset == 0) return true;
    std::vector<unsigned char> dictionary;
    KeepDictionary(file.previous.input, dictionary);
    if (dictionary == block.dictionary) return true;
    block.dictionary = std::move(dictionary);
    return CompressBlock(blockDeflater_, block, BlockLevel(compression_));
}

void BackupRun::EndBlockReads(PendingFile& file) {
    pipeline_->GiveBack(file.previous);
    const ReadWatch::Outcome outcome = file.watch->After(file.nativeBytes, file.readError);
    file.changedWhileRead = outcome != ReadWatch::Outcome::Still;
    file.movedWhileRead = outcome == ReadWatch::Outcome::Moved;
    file.watch.reset();
    file.source.reset();
}
