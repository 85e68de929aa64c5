// Storing one file: the unchanged test, the blob record and the catalog row.
#include <cstring>
#include <limits>
#include <new>

#include "engine/backup_engine.h"
#include "engine/backup_set_names.h"
#include "engine/piece_writer.h"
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

bool SameVersion(const CatalogEntry& row, const platform::FileInfo& entry) {
    return static_cast<uint32_t>(row.attributes) == entry.attributes &&
           row.createDate == entry.creationTime && row.modifyDate == entry.lastWriteTime &&
           row.fileSize == entry.size;
}

// The extension of the last path component without its dot, "" for none.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace

// The catalog key holds the first 128 characters of a path, case folded, so
// the search starts at that prefix and every row sharing it is compared with
// the whole path, exactly: on Linux "a.txt" and "A.TXT" are two files.
bool BackupEngine::NeedsBackup(const std::string& path, const platform::FileInfo& entry) {
    const size_t keyLength = static_cast<size_t>(catalog_.GetKeyLen(0));
    const std::string prefix = path.substr(0, keyLength);
    char key[kMaxStoredPath + 2] = {};
    std::memcpy(key, prefix.data(), prefix.size());
    CatalogEntry row{};
    for (bool found = catalog_.GetGreaterEqual(0, key, &row, sizeof row); found;
         found = catalog_.GetNext(0, &row, sizeof row)) {
        const std::string stored = CatalogFileOf(row);
        if (!EqualNoCase(stored.substr(0, keyLength), prefix)) break;
        if (platform::SameStoredPath(stored, path) && SameVersion(row, entry)) return false;
    }
    return true;
}

bool BackupEngine::NoCompressionFor(const std::string& name) const {
    const std::string extension = ExtensionOf(name);
    return !extension.empty() && noCompression_.Find(UpperCase(extension)) >= 0;
}

bool BackupEngine::BuffersReady() {
    if (readBuffer_.empty()) {
        try {
            readBuffer_.resize(kReadBufferSize);
        } catch (const std::bad_alloc&) {
            Log("Problem allocating memory (BackupFile)");
            return false;
        }
    }
    if (outputBuffer_.empty()) {
        try {
            outputBuffer_.resize(kOutputBufferSize);
        } catch (const std::bad_alloc&) {
            Log("Problem allocating memory");
            return false;
        }
    }
    return true;
}

bool BackupEngine::StoreFile(const std::string& directory, const platform::FileInfo& entry) {
    if (stopped_) return false;
    const std::string path = JoinStoredPath(directory, entry.name);
    if (path.size() > kMaxStoredPath) {
        Log("Path too long, not backed up: %s", path.c_str());
        return false;
    }
    if (!NeedsBackup(path, entry)) return true;
    const bool compress = compressDefault_ && !NoCompressionFor(entry.name);
    if (pipeline_) return HandOver(path, entry, compress);
    return StoreNow(path, entry, compress);
}

bool BackupEngine::StoreNow(const std::string& path, const platform::FileInfo& entry, bool compress) {
    const uint64_t storedBound = compress ? DeflatedSizeBound(entry.size) : entry.size;
    if (!MakeRoomInBlobFile(path, entry, storedBound)) return false;

    int error = 0;
    std::unique_ptr<platform::File> file =
        platform::OpenFile(path, platform::kOpenRead | platform::kOpenNoFollow, error);
    if (!file) {
        Log("Problem opening file: %s", path.c_str());
        return false;
    }
    if (!BuffersReady()) return false;

    StoreTotals stored;
    if (!WriteBlobRecord(path, *file, compress, entry.size, stored)) return false;
    if (!InsertCatalogRow(path, entry, compress, stored)) return false;
    AddStoredTotals(stored);
    return true;
}

void BackupEngine::AddStoredTotals(const StoreTotals& stored) {
    for (StoreTotals* totals : {&runTotals_, &sourceTotals_}) {
        totals->files += 1;
        totals->nativeBytes += stored.nativeBytes;
        totals->storedBytes += stored.storedBytes;
    }
    blobNativeTotal_ += stored.nativeBytes;
    blobStoredTotal_ += stored.storedBytes;
    CheckpointIfDue();
}

// Starts a new blob file when this file could push the current one past its
// limit, and refuses a file whose bytes could not be addressed in a table.
bool BackupEngine::FitsABlobFile(uint64_t storedBound) {
    return storedBound + 2 * kInsertOverhead <= kLargestTablePosition;
}

bool BackupEngine::MakeRoomInBlobFile(const std::string& path, const platform::FileInfo& entry,
                                      uint64_t storedBound) {
    if (!FitsABlobFile(storedBound)) {
        Log("File too large for a blob file, not backed up: %s", path.c_str());
        return false;
    }
    if (blobStoredTotal_ + entry.size > kBlobFileLimit && !StartNextBlobFile(path)) return false;
    // The catalog's totals do not see bytes a broken run left in the file.
    const std::string blobPath = BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_);
    platform::FileInfo blobInfo;
    if (platform::GetFileInfo(blobPath, blobInfo) == 0 &&
        blobInfo.size + storedBound + kInsertOverhead > kLargestTablePosition &&
        !StartNextBlobFile(path))
        return false;
    return true;
}

bool BackupEngine::StartNextBlobFile(const std::string& path) {
    ++currentBlobNumber_;
    blobNativeTotal_ = blobStoredTotal_ = 0;
    if (OpenBlobStore()) return true;
    Log("Problem opening files file (%s, %s); %s not backed up",
        BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_).c_str(),
        blobStore_.GetErrMsg(), path.c_str());
    StopRun();
    return false;
}

// Reads the file into a new blob record, at most `limit` bytes (its listed
// size). A file that shrinks or fails while read keeps what was read.
bool BackupEngine::WriteBlobRecord(const std::string& path, platform::File& file, bool compress,
                                   uint64_t limit, StoreTotals& stored) {
    const BlobProducer produce = [&](const PieceSink& sink, uint64_t& storedBytes,
                                     uint64_t& nativeBytes, int& readError) {
        PieceReader reader(file, limit);
        const PieceResult result =
            compress ? DeflatePieces(deflater_, reader, readBuffer_.data(), outputBuffer_.data(),
                                     sink, storedBytes)
                     : CopyPieces(reader, readBuffer_.data(), sink, storedBytes);
        nativeBytes = reader.BytesRead();
        readError = reader.ReadError();
        return result;
    };
    return WriteBlobRecord(path, produce, limit, stored);
}

bool BackupEngine::WriteBlobRecord(const std::string& path, const BlobProducer& produce,
                                   uint64_t limit, StoreTotals& stored) {
    ++lastRecordId_;
    blobStore_.SetField(&lastRecordId_, kBlobRecIdField);
    bool sinkFailed = false;
    const PieceSink sink = [&](const void* data, size_t length) {
        sinkFailed = !blobStore_.AppendChunk(data, static_cast<int>(length), kBlobDataField);
        return !sinkFailed;
    };
    int readError = 0;
    const PieceResult result = produce(sink, stored.storedBytes, stored.nativeBytes, readError);
    switch (result) {
        case PieceResult::Stored: break;
        case PieceResult::DeflateInitFailed:
            --lastRecordId_;
            Log("DeflateInit(!Z_OK) for %s", path.c_str());
            return false;
        case PieceResult::DeflateFailed:
            Log("Deflate error for %s; the run ends", path.c_str());
            compressionFailed_ = true;
            StopRun();
            return false;
        case PieceResult::SinkFailed:
            Log("Problem writing blob record %d for %s (%s)", lastRecordId_, path.c_str(),
                blobStore_.GetErrMsg());
            StopRun();
            return false;
    }
    if (!blobStore_.Insert(nullptr, 0)) {
        Log("Problem inserting blob record %d for %s (%s)", lastRecordId_, path.c_str(),
            blobStore_.GetErrMsg());
        StopRun();
        return false;
    }
    LogShortRead(path, readError, stored.nativeBytes, limit);
    return true;
}

void BackupEngine::LogShortRead(const std::string& path, int readError, uint64_t nativeBytes,
                                uint64_t limit) {
    if (readError != 0) {
        Log("Problem reading file: %s (%u, %s); its first %I64u bytes were stored", path.c_str(),
            static_cast<unsigned>(readError),
            platform::ErrorMessage(static_cast<uint32_t>(readError)).c_str(), U64(nativeBytes));
    } else if (nativeBytes < limit) {
        Log("File shrank while it was read: %s; its first %I64u bytes were stored", path.c_str(),
            U64(nativeBytes));
    }
}

bool BackupEngine::InsertCatalogRow(const std::string& path, const platform::FileInfo& entry,
                                    bool compress, const StoreTotals& stored) {
    CatalogEntry row{};
    std::memcpy(row.file, path.data(), path.size());
    row.recId = lastRecordId_;
    row.jobId = kCatalogJobId;
    row.blobTableId = kCatalogBlobTableId;
    row.blobNumber = currentBlobNumber_;
    row.attributes = static_cast<int32_t>(entry.attributes);
    row.compressed = compress ? 1 : 0;
    platform::FileTimeFromSystemTime(platform::GetLocalTime(), row.backupDate);
    // A short read records the size of what was stored, so the next run
    // stores the file again.
    row.fileSize = stored.nativeBytes;
    row.createDate = entry.creationTime;
    row.modifyDate = entry.lastWriteTime;
    row.accessDate = entry.lastAccessTime;
    row.compressedSize = stored.storedBytes;
    if (catalog_.Insert(&row, sizeof row)) return true;
    Log("Problem inserting catalog row for %s (%s)", path.c_str(), catalog_.GetErrMsg());
    StopRun();
    return false;
}
