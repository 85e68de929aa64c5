// Storing one walk entry: the unchanged test, the blob rows and the catalog
// row. A file's stored bytes are one zlib stream (level 0 for the extensions
// that are compressed already), a link's are its text, a directory has no
// blob row.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "engine/backup/backup_run.h"
#include "engine/set/backup_set_names.h"
#include "engine/backup/piece_writer.h"
#include "engine/backup/rows_below.h"
#include "frame/text_utils.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

constexpr uint64_t kBlobFileLimit = 1000000000;
// Chunk lengths and file positions of the record store are signed 32-bit.
constexpr uint64_t kLargestTablePosition = std::numeric_limits<int32_t>::max();
// Room for the record slot, index nodes and segment headers one insertion
// may add to a blob file besides the data; more than a fresh file holds.
constexpr uint64_t kInsertOverhead = 1 << 20;

unsigned long long U64(uint64_t value) { return static_cast<unsigned long long>(value); }

// The extension of the last path component without its dot, "" for none.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace

// The catalog key holds the first 128 characters of a path, case folded, so
// every row sharing the path's key is compared with the whole path (see
// platform::SameStoredPath).
bool BackupRun::NeedsBackup(const std::string& path, const platform::FileInfo& entry,
                            const platform::DirectoryHandle* holder, const std::string& name) {
    std::string fullPath;
    const std::string file = CatalogTextOf(path, fullPath);
    const CatalogCursor::Result result = catalogCursor_.Find(file, [&](const CatalogEntry& row) {
        return platform::SameStoredPath(CatalogFileOf(row), file) && SameVersion(row, entry) &&
               !RecordedGoneSince(file, row.backupDate) && MetadataUnchanged(row, entry, holder, name);
    });
    if (result == CatalogCursor::Result::Damaged) {
        StopOnDamagedCatalog(path);
        return false;
    }
    return result == CatalogCursor::Result::NotMatched;
}

void BackupRun::StopOnDamagedCatalog(const std::string& path) {
    ReportDamagedSet("The catalog " + CatalogPathOf(backupDirectory_, jobName_) + " is damaged (" +
                     catalog_.GetErrMsg() + ", looking up " + path +
                     "); the run stops and goes back to its last checkpoint");
    DiscardStores();
}

bool BackupRun::NoCompressionFor(const std::string& name) const {
    const std::string extension = ExtensionOf(name);
    return !extension.empty() && noCompression_.Find(UpperCase(extension)) >= 0;
}

bool BackupRun::BuffersReady() {
    if (readBuffer_.empty()) {
        try {
            readBuffer_.resize(kReadBufferSize);
        } catch (const std::bad_alloc&) {
            Log("Problem allocating memory (BackupFile)");
            StopRunFor("out of memory");
            return false;
        }
    }
    if (outputBuffer_.empty()) {
        try {
            outputBuffer_.resize(kOutputBufferSize);
        } catch (const std::bad_alloc&) {
            Log("Problem allocating memory");
            StopRunFor("out of memory");
            return false;
        }
    }
    return true;
}

bool BackupRun::StoreFile(const std::string& directory,
                             const std::shared_ptr<const platform::DirectoryHandle>& handle,
                             const platform::FileInfo& entry, bool unchanged) {
    if (stopped_) return false;
    if (unchanged && UnchangedTestsHold()) {
        runStatus_.filesUnchanged += 1;
        return true;
    }
    const std::string path = ChildPath(directory, entry.name);
    if (path.empty()) return false;
    if (!NeedsBackup(path, entry, handle.get(), entry.name)) {
        if (!stopped_) runStatus_.filesUnchanged += 1;
        return !stopped_;
    }
    const bool compress = compressDefault_ && !NoCompressionFor(entry.name);
    if (pipeline_) return HandOver(path, handle, entry, compress);
    return StoreNow(path, handle.get(), entry, compress);
}

bool BackupRun::StoreDirectory(const std::string& path, const platform::FileInfo& entry,
                               const std::shared_ptr<const platform::DirectoryHandle>& handle, bool unchanged) {
    if (stopped_) return false;
    if (unchanged && UnchangedTestsHold()) return true;
    if (!NeedsBackup(path, entry, handle.get(), "")) return true;
    if (pipeline_) return HandOver(path, handle, entry, false);
    return StoreDirectoryNow(path, handle.get(), entry);
}

void BackupRun::LogOpenFailure(const std::string& path, int error) {
    if (error == platform::kEntryChanged) {
        LogChangedEntry(path);
    } else {
        Log("Problem opening file: %s", path.c_str());
        LeaveOut(LeftOutKind::File, WithError(path, error));
    }
    StopsOnOpenError(error);
}

bool BackupRun::StoreNow(const std::string& path, const platform::DirectoryHandle* directory,
                            const platform::FileInfo& entry, bool compress, int firstAttempt) {
    if (entry.type == platform::EntryType::Directory) return StoreDirectoryNow(path, directory, entry);
    if (entry.type == platform::EntryType::Symlink) return StoreLinkNow(path, *directory, entry);
    if (entry.type == platform::EntryType::Special) return StoreSpecialNow(path, *directory, entry);
    // Opened from its directory as listed, and everything read from the
    // open file: the path may lead elsewhere by now.
    int error = 0;
    std::unique_ptr<platform::File> file = directory->OpenListedFile(entry.name, entry, error);
    if (!file) {
        LogOpenFailure(path, error);
        return false;
    }
    ReadAttributes attributes;
    if (entry.local) attributes.error = file->ExtendedAttributes(attributes.list);
    if (std::vector<DataRange> ranges; SparseRangesOf(*file, entry, ranges))
        return StoreRangesNow(path, *file, entry, compress, ranges, attributes);
    if (!MakeRoomInBlobFile(path, entry, DeflatedSizeBound(entry.size))) return false;
    if (!BuffersReady()) return false;

    // Stored as it is read: a read during which the file changed stays in
    // the blob file, named by no row, and the file is read again.
    for (int attempt = firstAttempt;; ++attempt) {
        ReadWatch watch(*file);
        StoredChain stored;
        ZstdOutcome zstd = ZstdOutcome::Blocks;
        if (!WriteBlobRecord(path, *file, compress, entry.size, stored,
                             StreamsZstd(compress, entry.size) ? &zstd : nullptr))
            return false;
        if (zstd == ZstdOutcome::Short && !StoreShortZstdAsBlocks(path, *file, entry, stored)) return false;
        const int32_t compressed = zstd == ZstdOutcome::Frame ? kStoredZstd : kStoredZlib;
        const ReadWatch::Outcome outcome = watch.After(stored.nativeBytes, lastReadError_);
        if (outcome != ReadWatch::Outcome::Moved || attempt == kReadAttempts ||
            file->Seek(0, platform::SeekOrigin::Begin) != 0)
            return InsertFileRow(path, entry, compressed, stored, outcome != ReadWatch::Outcome::Still,
                                 entry.local ? &attributes : nullptr);
        LeaveBlobRowBehind(stored);
        if (!MakeRoomInBlobFile(path, entry, DeflatedSizeBound(entry.size))) return false;
    }
}

// A file that read shorter than its zstd frame's header says: its frame
// cannot end, so it is read again into zlib blocks, which hold what is read.
bool BackupRun::StoreShortZstdAsBlocks(const std::string& path, platform::File& file,
                                       const platform::FileInfo& entry, StoredChain& stored) {
    LeaveBlobRowBehind(stored);
    stored = StoredChain{};
    if (file.Seek(0, platform::SeekOrigin::Begin) != 0) {
        LogOpenFailure(path, file.Error() != 0 ? file.Error() : EIO);
        return false;
    }
    return MakeRoomInBlobFile(path, entry, DeflatedSizeBound(entry.size)) &&
           WriteBlobRecord(path, file, true, entry.size, stored);
}

void BackupRun::LeaveBlobRowBehind(const StoredChain& stored) {
    blobStoredTotal_ += stored.lastPartBytes;
}

bool BackupRun::InsertFileRow(const std::string& path, const platform::FileInfo& entry, int32_t compressed,
                                 const StoredChain& stored, bool changedWhileRead, ReadAttributes* attributes) {
    platform::FileInfo row = entry;
    if (changedWhileRead) row.attributes |= static_cast<uint32_t>(kChangedWhileReadBit);
    if (!InsertCatalogRow(path, row, compressed, stored, nullptr, attributes)) return false;
    if (changedWhileRead) {
        Log("File changed while it was read: %s; stored as read and left out (the next run stores it again)",
            path.c_str());
        LeaveOut(LeftOutKind::Changed, path);
    }
    AddStoredTotals(stored, !changedWhileRead);
    return true;
}

// A directory is a catalog row of its own (its attribute bits, permissions
// and times) with no blob row: sizes, RecId and DriveId stay 0. It counts
// among no file totals. `directory` holds it, as listed.
bool BackupRun::StoreDirectoryNow(const std::string& path, const platform::DirectoryHandle* directory,
                                  const platform::FileInfo& entry, ReadAttributes* read) {
    platform::FileInfo row = entry;
    row.size = 0;
    ReadAttributes attributes;
    if (entry.local && !read) attributes.error = ReadAttributesOf(directory, "", attributes.list);
    if (!InsertCatalogRow(path, row, 0, StoredChain{}, nullptr, read ? read : &attributes)) return false;
    CheckpointIfDue();
    return true;
}

// A link's blob row holds its text exactly, never resolved; "Compressed" 0.
bool BackupRun::StoreLinkNow(const std::string& path, const platform::DirectoryHandle& directory,
                                const platform::FileInfo& entry, PendingFile* read) {
    std::string text;
    if (read) text = std::move(read->linkText);
    if (const int error = read ? read->linkError : directory.ReadLink(entry.name, text); error != 0) {
        // No link stands there any more.
        if (error == EINVAL) {
            LogChangedEntry(path);
            return false;
        }
        Log("Problem reading symbolic link: %s (%u, %s)", path.c_str(), static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        LeaveOut(LeftOutKind::File, WithError(path, error));
        return false;
    }
    if (!MakeRoomInBlobFile(path, entry, text.size())) return false;
    const BlobProducer produce = [&](const PieceSink& sink, uint64_t& storedBytes,
                                     uint64_t& nativeBytes, int& readError) {
        storedBytes = nativeBytes = text.size();
        readError = 0;
        return text.empty() || sink(text.data(), text.size()) ? PieceResult::Stored
                                                              : PieceResult::SinkFailed;
    };
    StoredChain stored;
    if (!WriteBlobRecord(path, produce, text.size(), stored)) return false;
    platform::FileInfo row = entry;
    row.attributes |= platform::kAttributeReparsePoint;
    ReadAttributes attributes;
    if (entry.local && !read) attributes.error = ReadAttributesOf(&directory, entry.name, attributes.list);
    if (!InsertCatalogRow(path, row, 0, stored, nullptr, read ? &read->attributes : &attributes)) return false;
    AddStoredTotals(stored);
    return true;
}

void BackupRun::AddStoredTotals(const StoredChain& stored, bool counted) {
    if (counted) {
        for (StoreTotals* totals : {&runTotals_, &sourceTotals_}) {
            totals->files += 1;
            totals->nativeBytes += stored.nativeBytes;
            totals->storedBytes += stored.storedBytes;
        }
    }
    blobNativeTotal_ += stored.nativeBytes;
    blobStoredTotal_ += stored.lastPartBytes;
    CheckpointIfDue();
}

// Starts a new blob file when this file could push the current one past its
// limit (the usual rule, on the listed size). The bytes a file puts into one
// blob file are at most one row's limit, since a full row continues in the
// next file, so no file is too large; what a broken run left in the file,
// which the catalog's totals do not see, is counted too.
bool BackupRun::MakeRoomInBlobFile(const std::string& path, const platform::FileInfo& entry,
                                      uint64_t storedBound) {
    if (blobStoredTotal_ + entry.size > kBlobFileLimit && !StartNextBlobFile(path)) return false;
    const uint64_t intoThisFile = std::min(storedBound, blobRowLimit_);
    const int64_t blobLength = blobStore_.FileLength();
    if (blobLength >= 0 &&
        static_cast<uint64_t>(blobLength) + intoThisFile + kInsertOverhead > kLargestTablePosition &&
        !StartNextBlobFile(path))
        return false;
    return true;
}

bool BackupRun::StartNextBlobFile(const std::string& path) {
    ++currentBlobNumber_;
    blobNativeTotal_ = blobStoredTotal_ = 0;
    if (OpenBlobStore()) return true;
    Log("Problem opening files file (%s, %s); %s not backed up",
        BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_).c_str(),
        blobStore_.GetErrMsg(), path.c_str());
    StopRun("blob file " + std::to_string(currentBlobNumber_) + " cannot be opened");
    return false;
}

// Reads the file into new blob rows as one zlib stream, in blocks each
// compressed or stored (block_deflate.h), or (`compress` off: the extensions
// compressed already) at level 0, which keeps the bytes and gives them the
// stream's check; at most `limit` bytes
// (its listed size). A file that shrinks or fails while read keeps what was
// read.
bool BackupRun::WriteBlobRecord(const std::string& path, platform::File& file, bool compress,
                                   uint64_t limit, StoredChain& stored, ZstdOutcome* zstd) {
    if (zstd && !zstdStream_) zstdStream_ = std::make_unique<ZstdStream>(pipeline_ ? pipeline_->Threads() : 1);
    const BlobProducer produce = [&](const PieceSink& sink, uint64_t& storedBytes,
                                     uint64_t& nativeBytes, int& readError) {
        PieceReader reader(file, limit);
        const PieceResult result =
            zstd ? zstdStream_->Store(blockDeflater_, codec_, reader, compression_.level, sink, storedBytes, *zstd)
            : compress ? DeflateBlocks(blockDeflater_, codec_, reader, BlockLevel(compression_), sink, storedBytes)
                       : DeflatePieces(deflater_, reader, readBuffer_.data(), outputBuffer_.data(), sink,
                                       storedBytes, Z_NO_COMPRESSION);
        nativeBytes = reader.BytesRead();
        readError = lastReadError_ = reader.ReadError();
        frameCutShort_ = zstd && *zstd == ZstdOutcome::Short;
        return result;
    };
    lastReadError_ = 0;
    const bool written = WriteBlobRecord(path, produce, limit, stored);
    frameCutShort_ = false;
    return written;
}

bool BackupRun::WriteBlobRecord(const std::string& path, const BlobProducer& produce,
                                   uint64_t limit, StoredChain& stored) {
    if (!BeginBlobRow(stored)) return false;
    const PieceSink sink = [&](const void* data, size_t length) {
        return AppendToBlobRow(stored, data, length);
    };
    int readError = 0;
    uint64_t storedBytes = 0;
    const PieceResult result = produce(sink, storedBytes, stored.nativeBytes, readError);
    switch (result) {
        case PieceResult::Stored: break;
        case PieceResult::DeflateInitFailed:
            // zlib lacks memory for its stream: so would every later file.
            --lastRecordId_;
            Log("DeflateInit(!Z_OK) for %s", path.c_str());
            compressionFailed_ = true;
            StopRunFor("the compression stream cannot be set up");
            return false;
        case PieceResult::DeflateFailed:
            Log("Deflate error for %s; the run ends", path.c_str());
            compressionFailed_ = true;
            StopRunFor("a deflate error");
            return false;
        case PieceResult::SinkFailed:
            if (!stopped_) {
                Log("Problem writing blob record %d for %s (%s)", stored.recId, path.c_str(),
                    blobStore_.GetErrMsg());
                StopRun("the backup set cannot be written (" + std::string(blobStore_.GetErrMsg()) + ")");
            }
            return false;
    }
    if (!EndBlobRow(stored, path)) return false;
    // A zstd frame cut short is read again: that read tells.
    if (!frameCutShort_) LogShortRead(path, readError, stored.nativeBytes, limit);
    return true;
}

void BackupRun::LogShortRead(const std::string& path, int readError, uint64_t nativeBytes,
                                uint64_t limit) {
    if (readError != 0) {
        Log("Problem reading file: %s (%u, %s); its first %I64u bytes were stored", path.c_str(),
            static_cast<unsigned>(readError),
            platform::ErrorMessage(static_cast<uint32_t>(readError)).c_str(), U64(nativeBytes));
        LeaveOut(LeftOutKind::File, WithError(path, readError));
    } else if (nativeBytes < limit) {
        Log("File shrank while it was read: %s; its first %I64u bytes were stored", path.c_str(),
            U64(nativeBytes));
    }
}

bool BackupRun::BeginBlobRow(StoredChain& stored) {
    stored = StoredChain{};
    setWritten_ = true;
    stored.recId = ++lastRecordId_;
    stored.firstBlobNumber = currentBlobNumber_;
    return blobStore_.SetField(&stored.recId, kBlobRecIdField);
}

// A row holds at most blobRowLimit_ stored bytes. A full row is closed only
// when more bytes come, so a stream of exactly the limit is one row.
bool BackupRun::AppendToBlobRow(StoredChain& stored, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (stored.lastPartBytes == blobRowLimit_ && !ContinueInNextBlobFile(stored)) return false;
        const size_t piece =
            static_cast<size_t>(std::min<uint64_t>(length, blobRowLimit_ - stored.lastPartBytes));
        if (!blobStore_.AppendChunk(bytes, static_cast<int>(piece), kBlobDataField)) return false;
        stored.lastPartBytes += piece;
        stored.storedBytes += piece;
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool BackupRun::AppendToBlobRow(StoredChain& stored, std::vector<unsigned char>& bytes) {
    const size_t length = bytes.size();
    // A block that fills the row goes in pieces, on this thread.
    if (length == 0 || stored.lastPartBytes + length > blobRowLimit_)
        return AppendToBlobRow(stored, bytes.data(), length);
    if (!blobStore_.AppendChunk(bytes, kBlobDataField)) return false;
    stored.lastPartBytes += length;
    stored.storedBytes += length;
    return true;
}

// Closes the full row and goes on in the next blob file, in a row with the
// same RecId. The part left behind is named by no catalog row until the
// file's last part is in, so a run stopped meanwhile leaves nothing a reader
// takes for the file.
bool BackupRun::ContinueInNextBlobFile(StoredChain& stored) {
    if (!blobStore_.Insert(nullptr, 0)) {
        Log("Problem inserting blob record %d in blob file %d (%s)", stored.recId,
            currentBlobNumber_, blobStore_.GetErrMsg());
        StopRun("the backup set cannot be written (" + std::string(blobStore_.GetErrMsg()) + ")");
        return false;
    }
    ++stored.parts;
    ++currentBlobNumber_;
    blobNativeTotal_ = blobStoredTotal_ = 0;
    const std::string next = BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_);
    if (!OpenBlobStore()) {
        Log("Problem opening files file (%s, %s)", next.c_str(), blobStore_.GetErrMsg());
        StopRun("blob file " + std::to_string(currentBlobNumber_) + " cannot be opened");
        return false;
    }
    // The continuation's RecId must be free in its file.
    int32_t recId = stored.recId;
    if (lastRecordId_ != stored.recId || blobStore_.GetEqual(kBlobRecIdField, &recId)) {
        Log("Problem continuing blob record %d in %s: the file holds it already", stored.recId,
            next.c_str());
        StopRun("blob file " + std::to_string(currentBlobNumber_) + " already holds a record it is to continue");
        return false;
    }
    stored.lastPartBytes = 0;
    return blobStore_.SetField(&stored.recId, kBlobRecIdField);
}

bool BackupRun::EndBlobRow(StoredChain& stored, const std::string& path) {
    if (blobStore_.Insert(nullptr, 0)) {
        ++stored.parts;
        return true;
    }
    Log("Problem inserting blob record %d for %s (%s)", stored.recId, path.c_str(),
        blobStore_.GetErrMsg());
    StopRun("the backup set cannot be written (" + std::string(blobStore_.GetErrMsg()) + ")");
    return false;
}

bool BackupRun::InsertCatalogRow(const std::string& path, const platform::FileInfo& entry,
                                    int32_t compressed, const StoredChain& stored,
                                    const std::vector<DataRange>* ranges, ReadAttributes* attributes) {
    CatalogEntry row{};
    setWritten_ = true;
    std::string fullPath;
    const std::string file = CatalogTextOf(path, fullPath);
    std::memcpy(row.file, file.data(), file.size());
    row.recId = stored.recId;
    row.jobId = kCatalogJobId;
    row.blobTableId = kCatalogBlobTableId;
    row.blobNumber = stored.firstBlobNumber;
    row.attributes = static_cast<int32_t>(entry.attributes);
    row.compressed = compressed;
    // The row is packed: its 8-byte fields are not aligned for a reference.
    // Above every earlier row, so that the row and its extra entry name one
    // version.
    const uint64_t backupDate = NextBackupDate();
    row.backupDate = backupDate;
    // A short read records the size of what was stored, so the next run
    // stores the file again.
    row.fileSize = entry.type == platform::EntryType::Directory ? 0 : ranges ? entry.size : stored.nativeBytes;
    row.createDate = entry.creationTime;
    row.modifyDate = entry.lastWriteTime;
    row.accessDate = entry.lastAccessTime;
    row.compressedSize = stored.storedBytes;
    if (!WriteExtraEntry(path, file, std::move(fullPath), entry, backupDate, ranges, attributes)) return false;
    if (catalog_.Insert(&row, sizeof row)) return true;
    Log("Problem inserting catalog row for %s (%s)", path.c_str(), catalog_.GetErrMsg());
    StopRun("the catalog cannot be written (" + std::string(catalog_.GetErrMsg()) + ")");
    return false;
}
