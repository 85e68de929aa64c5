// Reads the stored bytes of one file version and hands the file's bytes to a
// sink: raw ("Compressed" 0), inflated from one zlib stream (1) or
// decompressed from one zstd frame holding its content size (2). A row with
// any other value is reported (UnknownKind), its bytes never handed on.
// Every read is checked: the stored bytes must add up to "CompressedSize"
// (across continuation rows), a zlib stream or zstd frame must end exactly
// at their end (and a frame's header must name "FileSize"), and the bytes
// handed on must add up to "FileSize". A file whose check fails is no file:
// the caller throws away what the sink got.
//
// A file's stored bytes start in the blob row with the row's "RecId" in
// blob file "DriveId" and, while fewer than "CompressedSize" bytes have been
// read, continue in the row with the same "RecId" in the next blob file.
//
// Uses: the restore (to a temporary file), `keldra-tool verify --data` and
// anything else that must judge whether a row's stored bytes are sound:
//     BlobFilesOfCatalog blobs(catalogPath);
//     const CopyReport report = ReadStoredData(row, blobs.Opener(), DiscardData());
//     if (!report.Ok()) ... CopyFailureText(row, report) says what is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/set/catalog_record.h"
#include "platform/file_system.h"

class CMyDB;

// Bytes read in one piece.
inline constexpr int kRestorePieceSize = 32768;
// The most bytes handed to a sink at once.
inline constexpr uint64_t kRestoreWriteSize = 1 << 20;

// Gives the blob file `number`, open for reading, or null with `error` set.
// The store returned stays valid until the next call; the reader positions
// it itself and nothing else may use it while a read runs.
using BlobOpener = std::function<CMyDB*(int32_t number, std::string& error)>;
// Takes the next bytes of the file; false stops the read (WriteFailed).
using DataSink = std::function<bool(const void* data, size_t length)>;

enum class CopyResult {
    Done,
    MissingData,   // a blob file or blob row (first or continuation) is missing
    SizeMismatch,  // the stored or the file's bytes do not add up to the catalog's sizes
    DamagedData,   // the zlib stream is damaged, or does not end where the bytes end
    ReadFailed,    // the blob file could not be read
    WriteFailed,   // the sink refused the bytes
    UnknownKind,   // a "Compressed" value this version does not know: nothing is handed on
};

struct CopyReport {
    CopyResult result = CopyResult::Done;
    std::string detail;        // what went wrong, for the log
    uint64_t storedRead = 0;   // stored bytes read, over every part
    uint64_t written = 0;      // the file's bytes handed to the sink
    bool Ok() const { return result == CopyResult::Done; }
};

// The stored bytes of one version read ahead, for a copy on another thread
// than the one reading the blob files: the pieces as read, and how the read
// ended (Done, or the failure met after the last piece).
// Bytes that are read into as soon as they are made: not zeroed first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

struct GatheredData {
    std::vector<unsigned char, UninitializedAllocator<unsigned char>> bytes;
    std::vector<int> pieces;
    CopyResult failure = CopyResult::Done;
    std::string detail;
};

// Reads the version of `row` through `open` into `sink`. Throws only
// std::bad_alloc: running out of memory is no damage of the file.
CopyReport ReadStoredData(const CatalogRecord& row, const BlobOpener& open, const DataSink& sink);
// The same into an open file; WriteFailed leaves the reason in out.Error().
CopyReport CopyStoredData(const CatalogRecord& row, const BlobOpener& open, platform::File& out);
// Reads the stored bytes of `row` through `open` into `data` (room for
// "CompressedSize" bytes is taken at once: for rows small enough to hold),
// checking nothing but what the read itself meets. Throws only std::bad_alloc.
// `positioned`: the store of the row's first blob file is on its blob row.
void GatherStoredData(const CatalogRecord& row, const BlobOpener& open, GatheredData& data,
                      bool positioned = false);
// What ReadStoredData would report and hand to `sink`, from gathered bytes.
// Touches no blob file: any thread may run it.
CopyReport CopyGatheredData(const CatalogRecord& row, const GatheredData& data, const DataSink& sink);
// A sink that keeps nothing, for checking only.
DataSink DiscardData();

// "Problem reading blob N for PATH: DETAIL (stored bytes R of C, file bytes
// W of S)": the log line of a failed read other than WriteFailed.
std::string CopyFailureText(const CatalogRecord& row, const CopyReport& report);

// Whether a row has stored bytes to read: directory rows have none.
bool HasStoredData(const CatalogRecord& row);

// The blob files beside a catalog, opened read only on demand, one at a
// time (shared with a backup run that may write them).
class BlobFilesOfCatalog {
public:
    explicit BlobFilesOfCatalog(std::string catalogPath);
    ~BlobFilesOfCatalog();
    BlobFilesOfCatalog(const BlobFilesOfCatalog&) = delete;
    BlobFilesOfCatalog& operator=(const BlobFilesOfCatalog&) = delete;
    // The store of blob file `number`, or null with `error` set.
    CMyDB* Open(int32_t number, std::string& error);
    BlobOpener Opener() {
        return [this](int32_t number, std::string& error) { return Open(number, error); };
    }

private:
    std::string catalogPath_;
    std::unique_ptr<CMyDB> store_;
    int32_t openNumber_ = -1;
};
