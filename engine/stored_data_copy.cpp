/*
 * Turns the blob rows of one file version back into the file's bytes and checks the sizes on the
 * way. ReadStoredData joins a ChainSource, which pulls stored bytes from one blob file after
 * another, to a CheckedSink, which passes bytes on to the caller's sink; CopyRaw or Inflate moves
 * the data between them. All of them share one CopyReport, where a failing step leaves its reason
 * and the counts so far. BlobFilesOfCatalog supplies the blob files, holding one open at a time.
 */
#include "engine/stored_data_copy.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/backup_set_names.h"
#include "engine/catalog_schema.h"
#include "recordstore/cmydb.h"

namespace {

constexpr int32_t kDirectoryAttribute = 16;

std::string Number(uint64_t value) { return std::to_string(value); }

// The stored bytes of one version, part after part: the row in the first
// blob file, then the rows with the same RecId in the next ones, until
// "CompressedSize" bytes have been read.
class ChainSource {
public:
    ChainSource(const CatalogRecord& row, const BlobOpener& open, CopyReport& report)
        : row_(row), open_(open), report_(report), number_(row.blobNumber) {}

    // Without started_, a row with a compressed size of 0 would count as exhausted before anything
    // had checked that its blob row exists.
    bool Exhausted() const { return started_ && partLeft_ == 0 && report_.storedRead == row_.compressedSize; }

    // Reads the next piece into `buffer`: its length, 0 when every stored
    // byte has been read, -1 on a failure (the report says which).
    int Read(unsigned char* buffer) {
        // The first part is opened here and not in the constructor, so that a missing blob reaches
        // the caller as -1 like any later failure.
        if (!started_) {
            started_ = true;
            if (!StartPart(false)) return -1;
        }
        // Moves on when a part is used up. With 70000 stored bytes in rows of 40000 and 30000, the
        // calls return 32768, 7232, 30000 and then 0. The loop ends because StartPart refuses
        // empty continuations.
        while (partLeft_ == 0) {
            if (report_.storedRead == row_.compressedSize) return 0;
            ++number_;
            if (!StartPart(true)) return -1;
        }
        const int length = static_cast<int>(std::min<int64_t>(kRestorePieceSize, partLeft_));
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
    // Records the failure and returns the -1 that Read hands on; FailPart does the same with the
    // false that StartPart returns.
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
        // The store is borrowed from the opener and never freed here. Opening the next part may
        // reuse the same object, so the previous part must be fully read by now.
        store_ = open_(number_, error);
        if (!store_)
            return FailPart(CopyResult::MissingData, (continuation ? which + ": " : std::string()) + error);
        const int32_t recId = row_.recId;
        if (!store_->GetEqual(kBlobRecIdField, &recId))
            return FailPart(CopyResult::MissingData, "no row for " + which + " in blob file " + std::to_string(number_));
        const int size = store_->GetChunkSize(kBlobDataField);
        if (size < 0) return FailPart(CopyResult::ReadFailed, "blob file " + std::to_string(number_) + " has no data field");
        // The first row may be empty, as for an empty file. An empty continuation would bring no
        // progress and could send Read through blob file after blob file.
        if (continuation && size == 0)
            return FailPart(CopyResult::MissingData, which + " in blob file " + std::to_string(number_) + " is empty");
        // Checked before a byte of this part is handed out. With 70000 bytes in the catalog and
        // 40000 read, a part of 35000 is refused because 75000 is too many.
        if (report_.storedRead + static_cast<uint64_t>(size) > row_.compressedSize)
            return FailPart(CopyResult::SizeMismatch, "the blob rows hold more bytes than the catalog says (" +
                                                      Number(report_.storedRead + static_cast<uint64_t>(size)) +
                                                      " at least)");
        if (size > 0 && !store_->GotoChunkPos(kBlobDataField))
            return FailPart(CopyResult::ReadFailed, "cannot read blob file " + std::to_string(number_));
        partLeft_ = size;
        return true;
    }

    // The row, opener and report are held by reference and must outlive this object.
    const CatalogRecord& row_;
    const BlobOpener& open_;
    CopyReport& report_;
    int32_t number_;
    CMyDB* store_ = nullptr;
    int64_t partLeft_ = 0;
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
        // Tested before the sink is called, so the excess never reaches the target. With a file
        // size of 100 and 90 bytes written, a piece of 20 is refused whole and the count stays at
        // 90.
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
        // Counted only after the sink has accepted the bytes, so a failed write does not show up
        // in the report.
        report_.written += length;
        return true;
    }

private:
    const CatalogRecord& row_;
    const DataSink& sink_;
    CopyReport& report_;
};

void CopyRaw(ChainSource& source, CheckedSink& sink) {
    std::vector<unsigned char> buffer(kRestorePieceSize);
    for (;;) {
        const int length = source.Read(buffer.data());
        // Both the end (0) and a failure (-1) stop the copy; the caller tells them apart by the
        // report.
        if (length <= 0) return;
        if (!sink.Write(buffer.data(), static_cast<size_t>(length))) return;
    }
}

void Inflate(ChainSource& source, CheckedSink& sink, CopyReport& report) {
    std::vector<unsigned char> input(kRestorePieceSize);
    std::vector<unsigned char> output(kRestorePieceSize);
    // The zeroed structure gives zlib null allocator pointers, which select its default allocator,
    // and no input yet.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        report.result = CopyResult::DamagedData;
        report.detail = "cannot start inflating";
        return;
    }
    stream.next_out = output.data();
    stream.avail_out = kRestorePieceSize;
    for (;;) {
        // Refills only when zlib has used up the previous piece, since the new one overwrites the
        // same buffer. Once the source is exhausted, inflate still runs on to deliver output it
        // holds back.
        if (stream.avail_in == 0 && !source.Exhausted()) {
            const int length = source.Read(input.data());
            if (length < 0) break;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(length);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress was possible. The output buffer is emptied whenever it
        // fills, so with no input left either, the stream must be cut short. In other cases the
        // loop simply continues.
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
        const size_t produced = kRestorePieceSize - stream.avail_out;
        // Output is passed on in full buffers, plus the rest at the end: 70000 inflated bytes
        // arrive as 32768, 32768 and 4464.
        if (status == Z_STREAM_END || stream.avail_out == 0) {
            if (!sink.Write(output.data(), produced)) break;
            stream.next_out = output.data();
            stream.avail_out = kRestorePieceSize;
        }
        if (status == Z_STREAM_END) {
            // The stream must end exactly where the stored bytes do, both in the current piece and
            // in the chain.
            if (stream.avail_in != 0 || !source.Exhausted()) {
                report.result = CopyResult::DamagedData;
                report.detail = "stored bytes follow the end of the zlib stream";
            }
            break;
        }
    }
    // Each break above leads here, so zlib's state is released after failures too.
    inflateEnd(&stream);
}

}  // namespace

CopyReport ReadStoredData(const CatalogRecord& row, const BlobOpener& open, const DataSink& sink) {
    CopyReport report;
    if (row.compressed != 0 && row.compressed != 1) {
        report.result = CopyResult::DamagedData;
        report.detail = "unknown \"Compressed\" value " + std::to_string(row.compressed);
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
        ChainSource source(row, open, report);
        CheckedSink checked(row, sink, report);
        if (row.compressed == 1)
            Inflate(source, checked, report);
        else
            CopyRaw(source, checked);
    } catch (const std::exception& e) {
        report.result = CopyResult::ReadFailed;
        report.detail = e.what();
    }
    if (report.Ok() && report.storedRead != row.compressedSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "the stored bytes do not add up to the catalog's size";
    }
    // Too many bytes were already refused by CheckedSink, so this catches the opposite case, such
    // as a stream that inflates to 480 bytes for a file of 500.
    if (report.Ok() && report.written != row.fileSize) {
        report.result = CopyResult::SizeMismatch;
        report.detail = "the stored data holds fewer bytes than the file had";
    }
    return report;
}

CopyReport CopyStoredData(const CatalogRecord& row, const BlobOpener& open, platform::File& out) {
    return ReadStoredData(row, open, [&out](const void* data, size_t length) { return out.Write(data, length); });
}

// Lets ReadStoredData run with all its size and stream checks without writing a file.
DataSink DiscardData() {
    return [](const void*, size_t) { return true; };
}

// Names the blob file where the version starts; when a later part failed, its number is in the
// detail text if the failing step gave one.
std::string CopyFailureText(const CatalogRecord& row, const CopyReport& report) {
    return "Problem reading blob " + std::to_string(row.blobNumber) + " for " + row.file + ": " + report.detail +
           " (stored bytes " + Number(report.storedRead) + " of " + Number(row.compressedSize) + ", file bytes " +
           Number(report.written) + " of " + Number(row.fileSize) + ")";
}

// Tests a single bit: attributes 48 (32 + 16) mean a directory without data, 32 a file with data.
bool HasStoredData(const CatalogRecord& row) { return (row.attributes & kDirectoryAttribute) == 0; }

BlobFilesOfCatalog::BlobFilesOfCatalog(std::string catalogPath)
    : catalogPath_(std::move(catalogPath)), store_(std::make_unique<CMyDB>()) {}

BlobFilesOfCatalog::~BlobFilesOfCatalog() {
    // An exception leaving a destructor would end the program, so a failed close is dropped.
    try {
        if (store_->IsDBOpen()) store_->CloseDB();
    } catch (const std::exception&) {
    }
}

// Returns a pointer this object keeps owning. The same CMyDB serves all numbers, so asking for
// another one closes the file an earlier pointer was reading.
CMyDB* BlobFilesOfCatalog::Open(int32_t number, std::string& error) {
    if (number == openNumber_ && store_->IsDBOpen()) return store_.get();
    if (store_->IsDBOpen()) store_->CloseDB();
    // Forgotten before the attempt, so a failed open cannot leave the old number looking current.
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
