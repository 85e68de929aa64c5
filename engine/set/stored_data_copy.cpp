#include "engine/set/stored_data_copy.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <exception>
#include <vector>

#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_schema.h"
#include "recordstore/cmydb.h"

namespace {

constexpr int32_t kDirectoryAttribute = 16;
// Files up to this size whose stored bytes were read ahead whole are
// inflated in one call into a buffer of their size (libdeflate, twice as
// fast as zlib's stream); larger ones stream through zlib, so that a
// thread's memory stays small.
constexpr uint64_t kWholeInflateLimit = 4 << 20;

bool KnownKind(int32_t compressed) {
    return compressed == kStoredRaw || compressed == kStoredZlib || compressed == kStoredZstd;
}

std::string Number(uint64_t value) { return std::to_string(value); }

// Where the stored bytes of one version come from, piece after piece.
class StoredSource {
public:
    virtual ~StoredSource() = default;
    virtual bool Exhausted() const = 0;
    // Points `piece` at the next piece (kRestorePieceSize bytes at most,
    // valid until the next call): its length, 0 when every stored byte has
    // been read, -1 on a failure (the report says which).
    virtual int Next(const unsigned char*& piece) = 0;
};

// A thread's buffer of at least `size` bytes, kept for its next files.
unsigned char* ThreadBuffer(std::vector<unsigned char>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

// The stored bytes of one version, part after part: the row in the first
// blob file, then the rows with the same RecId in the next ones, until
// "CompressedSize" bytes have been read.
class ChainSource final : public StoredSource {
public:
    // `positioned`: the first row is the store's current one already.
    ChainSource(const CatalogRecord& row, const BlobOpener& open, CopyReport& report,
                bool positioned = false)
        : row_(row), open_(open), report_(report), number_(row.blobNumber), positioned_(positioned) {}

    bool Exhausted() const override {
        return started_ && partLeft_ == 0 && report_.storedRead == row_.compressedSize;
    }

    int Next(const unsigned char*& piece) override {
        static thread_local std::vector<unsigned char> buffer;
        unsigned char* into = ThreadBuffer(buffer, kRestorePieceSize);
        piece = into;
        return Read(into);
    }

    // Next, into `buffer`, which has room for the piece.
    int Read(unsigned char* buffer) {
        if (!started_) {
            started_ = true;
            if (!StartPart(false)) return -1;
        }
        while (partLeft_ == 0) {
            if (report_.storedRead == row_.compressedSize) return 0;
            ++number_;
            if (!StartPart(true)) return -1;
        }
        const int length = static_cast<int>(std::min<int64_t>(kRestorePieceSize, partLeft_));
        // A chain of chunk segments cut short reads as zeros, whatever the
        // buffer held before: the data check then finds it.
        std::memset(buffer, 0, static_cast<size_t>(length));
        if (!store_->GetChunk(buffer, length, kBlobDataField)) {
            const char* error = store_->GetErrMsg();
            return Fail(CopyResult::ReadFailed, "cannot read blob file " + std::to_string(number_) +
                                                    (*error ? std::string(" (") + error + ")" : ""));
        }
        partLeft_ -= length;
        report_.storedRead += static_cast<uint64_t>(length);
        return length;
    }

private:
    int Fail(CopyResult result, std::string detail) {
        report_.result = result;
        report_.detail = std::move(detail);
        return -1;
    }
    bool FailPart(CopyResult result, std::string detail) {
        Fail(result, std::move(detail));
        return false;
    }

    bool StartPart(bool continuation) {
        const std::string which = (continuation ? "the continuation of RecId " : "RecId ") +
                                  std::to_string(row_.recId);
        std::string error;
        store_ = open_(number_, error);
        if (!store_)
            return FailPart(CopyResult::MissingData, (continuation ? which + ": " : std::string()) + error);
        const int32_t recId = row_.recId;
        if (!(positioned_ && !continuation) && !store_->GetEqual(kBlobRecIdField, &recId))
            return FailPart(CopyResult::MissingData, "no row for " + which + " in blob file " + std::to_string(number_));
        const int size = store_->GetChunkSize(kBlobDataField);
        if (size < 0) return FailPart(CopyResult::ReadFailed, "blob file " + std::to_string(number_) + " has no data field");
        if (continuation && size == 0)
            return FailPart(CopyResult::MissingData, which + " in blob file " + std::to_string(number_) + " is empty");
        if (report_.storedRead + static_cast<uint64_t>(size) > row_.compressedSize)
            return FailPart(CopyResult::SizeMismatch, "the blob rows hold more bytes than the catalog says (" +
                                                      Number(report_.storedRead + static_cast<uint64_t>(size)) +
                                                      " at least)");
        if (size > 0 && !store_->GotoChunkPos(kBlobDataField))
            return FailPart(CopyResult::ReadFailed, "cannot read blob file " + std::to_string(number_));
        partLeft_ = size;
        return true;
    }

    const CatalogRecord& row_;
    const BlobOpener& open_;
    CopyReport& report_;
    int32_t number_;
    CMyDB* store_ = nullptr;
    int64_t partLeft_ = 0;
    bool started_ = false;
    bool positioned_;
};

// Gathered bytes handed out in the pieces the chain gave them in, ending
// with the failure the chain ended with: what is made of them is what the
// chain itself would have made.
class ReplaySource final : public StoredSource {
public:
    ReplaySource(const CatalogRecord& row, const GatheredData& data, CopyReport& report)
        : row_(row), data_(data), report_(report) {}

    bool Exhausted() const override {
        return started_ && next_ == data_.pieces.size() && data_.failure == CopyResult::Done &&
               report_.storedRead == row_.compressedSize;
    }

    int Next(const unsigned char*& piece) override {
        started_ = true;
        if (next_ == data_.pieces.size()) {
            if (data_.failure == CopyResult::Done) return 0;
            report_.result = data_.failure;
            report_.detail = data_.detail;
            return -1;
        }
        const int length = data_.pieces[next_++];
        piece = data_.bytes.data() + offset_;
        offset_ += static_cast<size_t>(length);
        report_.storedRead += static_cast<uint64_t>(length);
        return length;
    }

private:
    const CatalogRecord& row_;
    const GatheredData& data_;
    CopyReport& report_;
    size_t next_ = 0;
    size_t offset_ = 0;
    bool started_ = false;
};

// Passes the file's bytes on, refusing more than "FileSize" of them: a
// damaged or foreign stream must not fill the target's disk.
class CheckedSink {
public:
    CheckedSink(const CatalogRecord& row, const DataSink& sink, CopyReport& report)
        : row_(row), sink_(sink), report_(report) {}
    bool Write(const void* data, size_t length) {
        if (length == 0) return true;
        if (report_.written + length > row_.fileSize) {
            report_.result = CopyResult::SizeMismatch;
            report_.detail = "the stored data holds more bytes than the file had";
            return false;
        }
        if (!sink_(data, length)) {
            report_.result = CopyResult::WriteFailed;
            report_.detail = "cannot write the file";
            return false;
        }
        report_.written += length;
        return true;
    }

private:
    const CatalogRecord& row_;
    const DataSink& sink_;
    CopyReport& report_;
};

// The bytes handed on at once: few writes for a large file, and no more
// memory than a small one needs.
size_t OutputSizeFor(const CatalogRecord& row) {
    return static_cast<size_t>(std::clamp<uint64_t>(row.fileSize, kRestorePieceSize, kRestoreWriteSize));
}

// The thread's output buffer for a file of `row`'s size.
unsigned char* OutputBuffer(size_t size) {
    static thread_local std::vector<unsigned char> buffer;
    return ThreadBuffer(buffer, size);
}

void CopyRaw(StoredSource& source, CheckedSink& sink, size_t outputSize) {
    unsigned char* buffer = OutputBuffer(outputSize);
    size_t filled = 0;
    for (;;) {
        const unsigned char* piece = nullptr;
        const int length = source.Next(piece);
        if (length < 0) return;
        if (length == 0) {
            sink.Write(buffer, filled);
            return;
        }
        if (outputSize - filled < static_cast<size_t>(length)) {
            if (!sink.Write(buffer, filled)) return;
            filled = 0;
        }
        std::memcpy(buffer + filled, piece, static_cast<size_t>(length));
        filled += static_cast<size_t>(length);
    }
}

void Inflate(StoredSource& source, CheckedSink& sink, CopyReport& report, size_t outputSize) {
    unsigned char* output = OutputBuffer(outputSize);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        report.result = CopyResult::DamagedData;
        report.detail = "cannot start inflating";
        return;
    }
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(outputSize);
    for (;;) {
        if (stream.avail_in == 0 && !source.Exhausted()) {
            const unsigned char* piece = nullptr;
            const int length = source.Next(piece);
            if (length < 0) break;
            // zlib only reads through next_in.
            stream.next_in = const_cast<unsigned char*>(piece);
            stream.avail_in = static_cast<uInt>(length);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && source.Exhausted()) {
            report.result = CopyResult::DamagedData;
            report.detail = "the zlib stream ends before its end";
            break;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            report.result = CopyResult::DamagedData;
            report.detail = std::string("damaged zlib stream (") + (stream.msg ? stream.msg : "no reason given") + ")";
            break;
        }
        const size_t produced = outputSize - stream.avail_out;
        if (status == Z_STREAM_END || stream.avail_out == 0) {
            if (!sink.Write(output, produced)) break;
            stream.next_out = output;
            stream.avail_out = static_cast<uInt>(outputSize);
        }
        if (status == Z_STREAM_END) {
            if (stream.avail_in != 0 || !source.Exhausted()) {
                report.result = CopyResult::DamagedData;
                report.detail = "stored bytes follow the end of the zlib stream";
            }
            break;
        }
    }
    inflateEnd(&stream);
}

// The thread's zstd decompression context, kept from one file to the next.
ZSTD_DCtx* ThreadZstd() {
    struct Context {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        ~Context() { ZSTD_freeDCtx(context); }
    };
    static thread_local Context kept;
    if (kept.context) ZSTD_DCtx_reset(kept.context, ZSTD_reset_session_only);
    return kept.context;
}

bool Damaged(CopyReport& report, std::string detail) {
    report.result = CopyResult::DamagedData;
    report.detail = std::move(detail);
    return false;
}

// The frame's header must name the file's size: a frame of another size, or
// of none, is not this file.
bool FrameHeaderFits(const CatalogRecord& row, const unsigned char* piece, size_t length, CopyReport& report) {
    const unsigned long long size = ZSTD_getFrameContentSize(piece, length);
    if (size == ZSTD_CONTENTSIZE_ERROR) return Damaged(report, "the stored bytes are not a zstd frame");
    if (size == ZSTD_CONTENTSIZE_UNKNOWN) return Damaged(report, "the zstd frame does not hold its content size");
    if (size != row.fileSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "the zstd frame holds " + Number(size) + " bytes, not the file's size";
        return false;
    }
    return true;
}

void DecompressZstd(const CatalogRecord& row, StoredSource& source, CheckedSink& sink, CopyReport& report,
                    size_t outputSize) {
    ZSTD_DCtx* context = ThreadZstd();
    if (!context) {
        Damaged(report, "cannot start zstd");
        return;
    }
    unsigned char* output = OutputBuffer(outputSize);
    ZSTD_inBuffer in{nullptr, 0, 0};
    bool first = true;
    for (;;) {
        if (in.pos == in.size && !source.Exhausted()) {
            const unsigned char* piece = nullptr;
            const int length = source.Next(piece);
            if (length < 0) return;
            if (first && !FrameHeaderFits(row, piece, static_cast<size_t>(length), report)) return;
            first = false;
            in = ZSTD_inBuffer{piece, static_cast<size_t>(length), 0};
        }
        ZSTD_outBuffer out{output, outputSize, 0};
        const size_t left = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(left)) {
            Damaged(report, std::string("damaged zstd frame (") + ZSTD_getErrorName(left) + ")");
            return;
        }
        if (!sink.Write(output, out.pos)) return;
        if (left == 0) {
            if (in.pos != in.size || !source.Exhausted())
                Damaged(report, "stored bytes follow the end of the zstd frame");
            return;
        }
        if (out.pos == 0 && in.pos == in.size && source.Exhausted()) {
            Damaged(report, "the zstd frame ends before its end");
            return;
        }
    }
}

// The thread's libdeflate decompressor, kept from one file to the next.
libdeflate_decompressor* ThreadInflater() {
    struct Inflater {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        ~Inflater() { libdeflate_free_decompressor(inflater); }
    };
    static thread_local Inflater kept;
    return kept.inflater;
}

// Inflates gathered bytes that are one whole zlib stream of exactly the
// file's size, ending where the bytes end, in one call. False, with nothing
// handed on, for anything else: zlib's stream then says what is wrong.
bool InflateWhole(const CatalogRecord& row, const GatheredData& data, CheckedSink& sink, CopyReport& report) {
    if (row.compressed != kStoredZlib || row.fileSize > kWholeInflateLimit ||
        data.failure != CopyResult::Done || data.bytes.size() != row.compressedSize)
        return false;
    libdeflate_decompressor* inflater = ThreadInflater();
    if (!inflater) return false;
    const size_t size = static_cast<size_t>(row.fileSize);
    std::vector<unsigned char, UninitializedAllocator<unsigned char>> large;
    unsigned char* output = size <= kRestoreWriteSize ? OutputBuffer(kRestoreWriteSize)
                                                      : (large.resize(size), large.data());
    size_t used = 0;
    size_t made = 0;
    if (libdeflate_zlib_decompress_ex(inflater, data.bytes.data(), data.bytes.size(), output, size, &used,
                                      &made) != LIBDEFLATE_SUCCESS ||
        used != data.bytes.size() || made != size)
        return false;
    report.storedRead = data.bytes.size();
    sink.Write(output, size);
    return true;
}

// The checks common to every source: the row's own values, then the source
// through inflate or raw copy, then the totals.
CopyReport CopyFrom(const CatalogRecord& row, const DataSink& sink,
                    const std::function<void(CopyReport&, CheckedSink&)>& run) {
    CopyReport report;
    if (!KnownKind(row.compressed)) {
        report.result = CopyResult::UnknownKind;
        report.detail = "a row this version cannot read (\"Compressed\" " + std::to_string(row.compressed) + ")";
        return report;
    }
    // Raw bytes are the file's bytes: any other count means the row is
    // wrong, for example a zlib stream marked raw.
    if (row.compressed == 0 && row.compressedSize != row.fileSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "a row stored raw must hold as many bytes as the file";
        return report;
    }
    try {
        CheckedSink checked(row, sink, report);
        run(report, checked);
    } catch (const std::bad_alloc&) {
        // No damage of the file: the caller's run ends.
        throw;
    } catch (const std::exception& e) {
        report.result = CopyResult::ReadFailed;
        report.detail = e.what();
    }
    if (report.Ok() && report.storedRead != row.compressedSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "the stored bytes do not add up to the catalog's size";
    }
    if (report.Ok() && report.written != row.fileSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "the stored data holds fewer bytes than the file had";
    }
    return report;
}

void CopyFromSource(const CatalogRecord& row, StoredSource& source, CheckedSink& sink, CopyReport& report) {
    if (row.compressed == kStoredZlib)
        Inflate(source, sink, report, OutputSizeFor(row));
    else if (row.compressed == kStoredZstd)
        DecompressZstd(row, source, sink, report, OutputSizeFor(row));
    else
        CopyRaw(source, sink, OutputSizeFor(row));
}

}  // namespace

CopyReport ReadStoredData(const CatalogRecord& row, const BlobOpener& open, const DataSink& sink) {
    return CopyFrom(row, sink, [&](CopyReport& report, CheckedSink& checked) {
        ChainSource source(row, open, report);
        CopyFromSource(row, source, checked, report);
    });
}

void GatherStoredData(const CatalogRecord& row, const BlobOpener& open, GatheredData& data,
                      bool positioned) {
    data = GatheredData{};
    // The same first checks as a copy: the chain is not read for a row they refuse.
    if (!KnownKind(row.compressed) || (row.compressed == kStoredRaw && row.compressedSize != row.fileSize))
        return;
    CopyReport report;
    try {
        ChainSource source(row, open, report, positioned);
        data.bytes.resize(static_cast<size_t>(row.compressedSize));
        size_t offset = 0;
        for (;;) {
            // The chain never hands out more than the catalog's size.
            const int length = source.Read(data.bytes.data() + offset);
            if (length <= 0) break;
            offset += static_cast<size_t>(length);
            data.pieces.push_back(length);
        }
        data.bytes.resize(offset);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        report.result = CopyResult::ReadFailed;
        report.detail = e.what();
    }
    data.failure = report.result;
    data.detail = std::move(report.detail);
}

CopyReport CopyGatheredData(const CatalogRecord& row, const GatheredData& data, const DataSink& sink) {
    return CopyFrom(row, sink, [&](CopyReport& report, CheckedSink& checked) {
        if (InflateWhole(row, data, checked, report)) return;
        ReplaySource source(row, data, report);
        CopyFromSource(row, source, checked, report);
    });
}

CopyReport CopyStoredData(const CatalogRecord& row, const BlobOpener& open, platform::File& out) {
    return ReadStoredData(row, open, [&out](const void* data, size_t length) { return out.Write(data, length); });
}

DataSink DiscardData() {
    return [](const void*, size_t) { return true; };
}

std::string CopyFailureText(const CatalogRecord& row, const CopyReport& report) {
    return "Problem reading blob " + std::to_string(row.blobNumber) + " for " + row.file + ": " + report.detail +
           " (stored bytes " + Number(report.storedRead) + " of " + Number(row.compressedSize) + ", file bytes " +
           Number(report.written) + " of " + Number(row.fileSize) + ")";
}

bool HasStoredData(const CatalogRecord& row) { return (row.attributes & kDirectoryAttribute) == 0; }

BlobFilesOfCatalog::BlobFilesOfCatalog(std::string catalogPath)
    : catalogPath_(std::move(catalogPath)), store_(std::make_unique<CMyDB>()) {}

BlobFilesOfCatalog::~BlobFilesOfCatalog() {
    try {
        if (store_->IsDBOpen()) store_->CloseDB();
    } catch (const std::exception&) {
    }
}

CMyDB* BlobFilesOfCatalog::Open(int32_t number, std::string& error) {
    if (number == openNumber_ && store_->IsDBOpen()) return store_.get();
    if (store_->IsDBOpen()) store_->CloseDB();
    openNumber_ = -1;
    std::string path;
    if (!BlobPathBesideCatalog(catalogPath_, number, path)) {
        error = "no blob file name can be formed from " + catalogPath_;
        return nullptr;
    }
    try {
        if (!store_->OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
            error = "cannot open blob file " + path + " (" + store_->GetErrMsg() + ")";
            return nullptr;
        }
    } catch (const std::exception& e) {
        error = "cannot open blob file " + path + " (" + e.what() + ")";
        return nullptr;
    }
    openNumber_ = number;
    return store_.get();
}
