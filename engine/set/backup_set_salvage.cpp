#include "engine/set/backup_set_salvage.h"

#include <cstring>
#include <functional>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_record.h"
#include "engine/set/catalog_schema.h"
#include "engine/set/extra_table_salvage.h"
#include "engine/set/extra_entries.h"
#include "engine/set/stored_data_copy.h"
#include "engine/set/stored_layout.h"
#include "engine/set/stored_chain.h"
#include "platform/file_system.h"
#include "platform/table_journal.h"
#include "recordstore/cmydb.h"
#include "recordstore/table_check.h"

#include <zlib.h>

namespace {

constexpr int kReadThroughJournal = DB_MODE_SHARED | DB_MODE_READ;
constexpr int kReadWhatRemains = DB_MODE_SHARED | DB_MODE_READ | DB_MODE_SALVAGE_JOURNAL;

// A table is read as its last checkpoint, as every reader of the set sees
// it; only a table whose journal cannot be played back is read with what
// that journal still holds. Returns the mode it was opened with.
int OpenSource(CMyDB& table, const std::string& path) {
    try {
        if (table.OpenDB(path.c_str(), kReadThroughJournal)) return kReadThroughJournal;
        if (table.GetOpenError() != EBADMSG) return 0;
        table.OpenDB(path.c_str(), kReadWhatRemains);
    } catch (const std::exception&) {
    }
    return kReadWhatRemains;
}
constexpr int kWriteNew = DB_MODE_SHARED | DB_MODE_READWRITE;

// A write of the new set that failed: it ends the salvage, where a row of
// the old set that cannot be read is only left out.
struct NewSetFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename Write>
auto Writing(Write write) {
    try {
        return write();
    } catch (const std::exception& e) {
        throw NewSetFailure(e.what());
    }
}

std::string NameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The new set's tables, created on first use.
class NewSet {
public:
    NewSet(const std::string& catalogPath) : catalogPath_(catalogPath) {}
    ~NewSet() {
        try {
            if (catalog_.IsDBOpen()) catalog_.CloseDB();
            for (auto& [number, blobs] : blobs_)
                if (blobs->IsDBOpen()) blobs->CloseDB();
        } catch (const std::exception&) {
        }
    }

    bool Create(std::string& failure) {
        try {
            if (DefineCatalogSchema(catalog_) && catalog_.CreateDB(catalogPath_.c_str(), nullptr)) return true;
            failure = "cannot create " + catalogPath_ + " (" + catalog_.GetErrMsg() + ")";
        } catch (const std::exception& e) {
            failure = "cannot create " + catalogPath_ + " (" + e.what() + ")";
        }
        return false;
    }

    CMyDB* Blobs(int32_t number, std::string& failure) {
        std::unique_ptr<CMyDB>& blobs = blobs_[number];
        if (blobs) return blobs.get();
        blobs = std::make_unique<CMyDB>();
        std::string path;
        BlobPathBesideCatalog(catalogPath_, number, path);
        if (!DefineBlobSchema(*blobs) || !Writing([&] { return blobs->CreateDB(path.c_str(), nullptr); })) {
            failure = "cannot create " + path + " (" + blobs->GetErrMsg() + ")";
            return nullptr;
        }
        return blobs.get();
    }

    CMyDB& Catalog() { return catalog_; }

    // Closes the blob files, then the catalog. A table writes what it still
    // holds when closed, so a full disk may show only here.
    bool Close(std::string& failure) {
        const auto close = [&failure](CMyDB& table) {
            try {
                if (table.IsDBOpen()) table.CloseDB();
                return true;
            } catch (const std::exception& e) {
                failure = std::string("cannot finish the new set (") + e.what() + ")";
                return false;
            }
        };
        for (auto& [number, blobs] : blobs_)
            if (!close(*blobs)) return false;
        return close(catalog_);
    }

private:
    std::string catalogPath_;
    CMyDB catalog_;
    std::map<int32_t, std::unique_ptr<CMyDB>> blobs_;
};

// Copies the blob row `from` stands on into `to`, the stored bytes as they are.
bool CopyBlobRow(CMyDB& from, CMyDB& to, int32_t recId) {
    const int size = from.GetChunkSize(kBlobDataField);
    if (size < 0) return false;
    to.SetField(&recId, kBlobRecIdField);
    if (size > 0) {
        if (!from.GotoChunkPos(kBlobDataField)) return false;
        std::vector<char> piece(kRestorePieceSize);
        for (int done = 0; done < size;) {
            const int length = std::min(size - done, kRestorePieceSize);
            if (!from.GetChunk(piece.data(), length, kBlobDataField) ||
                !Writing([&] { return to.AppendChunk(piece.data(), length, kBlobDataField); }))
                return false;
            done += length;
        }
    }
    return Writing([&] { return to.Insert(); });
}


// The damaged set's blob files, opened as they stand when first needed.
class SourceBlobs {
public:
    explicit SourceBlobs(const std::string& catalogPath) : catalogPath_(catalogPath) {}
    // Blob file `number` standing on the row `recId`, or null.
    CMyDB* Row(int32_t number, int32_t recId, std::string& path) {
        BlobPathBesideCatalog(catalogPath_, number, path);
        std::unique_ptr<CMyDB>& blobs = files_[number];
        if (!blobs) {
            blobs = std::make_unique<CMyDB>();
            OpenSource(*blobs, path);
        }
        return blobs->IsDBOpen() && blobs->GetEqual(0, &recId) ? blobs.get() : nullptr;
    }

private:
    const std::string& catalogPath_;
    std::map<int32_t, std::unique_ptr<CMyDB>> files_;
};

// Feeds the stored bytes of `row` to `piece`, part by part (a stream longer
// than one row continues in the next blob files), and lists the blob files
// of its parts. False, with `why`, when a part is missing or the parts do
// not add up to "CompressedSize".
bool ReadChain(SourceBlobs& sources, const CatalogRecord& row, std::vector<int32_t>& parts,
               const std::function<bool(const char*, int)>& piece, std::string& why) {
    uint64_t found = 0;
    std::vector<char> buffer(kRestorePieceSize);
    for (int32_t number = row.blobNumber;; ++number) {
        std::string path;
        CMyDB* blobs = sources.Row(number, row.recId, path);
        if (!blobs) {
            why = number == row.blobNumber ? "no blob row in " + path : "its continuation in " + path + " is missing";
            return false;
        }
        const int size = blobs->GetChunkSize(kBlobDataField);
        if (size < 0 || found + static_cast<uint64_t>(size) > row.compressedSize ||
            (size == 0 && found < row.compressedSize)) {
            why = "its rows do not hold its " + std::to_string(row.compressedSize) + " stored bytes";
            return false;
        }
        if (size > 0 && !blobs->GotoChunkPos(kBlobDataField)) {
            why = blobs->GetErrMsg();
            return false;
        }
        for (int done = 0; done < size;) {
            const int length = std::min(size - done, kRestorePieceSize);
            if (!blobs->GetChunk(buffer.data(), length, kBlobDataField) || !piece(buffer.data(), length)) {
                why = "its stored bytes cannot be read";
                return false;
            }
            done += length;
        }
        found += static_cast<uint64_t>(size);
        parts.push_back(number);
        if (found == row.compressedSize) return true;
    }
}

// Whether the stored bytes of `row` read back whole: a zlib stream that
// inflates to "FileSize" bytes and ends with its check, or as many raw bytes.
bool SoundStoredBytes(SourceBlobs& sources, const CatalogRecord& row, std::vector<int32_t>& parts, std::string& why) {
    uint64_t produced = 0;
    z_stream stream{};
    bool ended = false, broken = false;
    if (row.compressed == 1 && inflateInit(&stream) != Z_OK) return why = "cannot inflate", false;
    std::vector<unsigned char> output(kRestorePieceSize);
    const auto piece = [&](const char* data, int length) {
        if (row.compressed != 1) {
            produced += static_cast<uint64_t>(length);
            return true;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && !ended && !broken) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            produced += output.size() - stream.avail_out;
            if (status == Z_STREAM_END) ended = true;
            else if (status != Z_OK) broken = true;
        }
        return true;
    };
    const bool read = ReadChain(sources, row, parts, piece, why);
    if (row.compressed == 1) {
        // The stream may end only after its last input byte.
        while (read && !ended && !broken) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = inflate(&stream, Z_FINISH);
            produced += output.size() - stream.avail_out;
            if (status == Z_STREAM_END) ended = true;
            else if (status != Z_OK || stream.avail_out != 0) broken = true;
        }
        if (stream.avail_in != 0) broken = true;
        inflateEnd(&stream);
        if (read && (!ended || broken)) return why = "its compressed data is damaged", false;
    }
    if (!read) return false;
    if (produced != row.fileSize)
        return why = "it reads back as " + std::to_string(produced) + " of its " + std::to_string(row.fileSize) + " bytes", false;
    return true;
}

// An image's fingerprint: two unrelated 64-bit hashes of its bytes, so that
// rows are told apart without keeping them.
struct Fingerprint {
    uint64_t a = 0;
    uint64_t b = 0;
    auto operator<=>(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(const unsigned char* image) {
    const std::string_view bytes(reinterpret_cast<const char*>(image), kCatalogRecordSize);
    uint64_t fnv = 14695981039346656037ull;
    for (const unsigned char c : bytes) fnv = (fnv ^ c) * 1099511628211ull;
    return {std::hash<std::string_view>{}(bytes), fnv};
}

bool Holds(const std::vector<Fingerprint>& sorted, const Fingerprint& print) {
    return std::binary_search(sorted.begin(), sorted.end(), print);
}

// The catalog's rows: those its index reaches (what list and restore read),
// and those a scan of its records finds (which a damaged index may hide),
// each image once. The index's rows are read again as they are copied, so
// that only their fingerprints and the rows the index misses are held: a
// catalog of a million rows is salvaged in a few tens of megabytes.
class CatalogRows {
public:
    CatalogRows(const std::string& catalogPath, SalvageResult& result) : path_(catalogPath) {
        const int mode = ReadIndex([&](const unsigned char* image) {
            indexed_.push_back(FingerprintOf(image));
            return true;
        });
        std::sort(indexed_.begin(), indexed_.end());
        for (size_t i = 1; i < indexed_.size(); ++i)
            if (indexed_[i] == indexed_[i - 1] && (repeated_.empty() || repeated_.back() != indexed_[i]))
                repeated_.push_back(indexed_[i]);
        indexed_.erase(std::unique(indexed_.begin(), indexed_.end()), indexed_.end());
        if (mode == kReadWhatRemains)
            result.problems.push_back(catalogPath + ": its journal is damaged; the catalog is read with what the journal still holds");
        std::set<Fingerprint> found;
        const std::vector<std::string> problems = recordstore::CheckTable(
            catalogPath.c_str(),
            [&](const unsigned char* image, int size) {
                if (size != kCatalogRecordSize) return;
                const Fingerprint print = FingerprintOf(image);
                if (!Holds(indexed_, print) && found.insert(print).second) scanOnly_.emplace_back(image, image + size);
            },
            mode == 0 ? kReadWhatRemains : mode);
        for (const std::string& problem : problems) result.problems.push_back(catalogPath + ": " + problem);
        scanned_.assign(found.begin(), found.end());
        std::stable_sort(scanOnly_.begin(), scanOnly_.end(), [](const auto& x, const auto& y) {
            return DecodeCatalogRecord(x.data()).recId < DecodeCatalogRecord(y.data()).recId;
        });
    }

    // Calls `copy` with each image once: the index's in key order, then
    // those only the scan found in RecId order. False as soon as `copy` is.
    bool ForEach(const std::function<bool(const unsigned char*)>& copy) const {
        bool copying = true;
        std::set<Fingerprint> repeatedCopied;
        ReadIndex([&](const unsigned char* image) {
            const Fingerprint print = FingerprintOf(image);
            // Met by the scan alone the first time: it comes below.
            if (Holds(scanned_, print)) return true;
            if (Holds(repeated_, print) && !repeatedCopied.insert(print).second) return true;
            return copying = copy(image);
        });
        for (const std::vector<unsigned char>& image : scanOnly_)
            if (copying) copying = copy(image.data());
        return copying;
    }

private:
    // Visits the images the catalog's index reaches, until `visit` returns
    // false or the index is damaged (what it reached so far is kept).
    // Returns the mode the catalog was opened with.
    template <typename Visit>
    int ReadIndex(Visit visit) const {
        CMyDB catalog;
        const int mode = OpenSource(catalog, path_);
        try {
            if (catalog.IsDBOpen() && HasCatalogLayout(catalog)) {
                std::vector<unsigned char> image(kCatalogRecordSize);
                for (bool found = catalog.GetFirst(0, image.data(), kCatalogRecordSize); found && visit(image.data());
                     found = catalog.GetNext(0, image.data(), kCatalogRecordSize)) {
                }
            }
        } catch (const std::exception&) {
        }
        try {
            if (catalog.IsDBOpen()) catalog.CloseDB();
        } catch (const std::exception&) {
        }
        return mode;
    }

    std::string path_;
    std::vector<Fingerprint> indexed_;   // sorted, each once
    std::vector<Fingerprint> repeated_;  // sorted: reached more than once by the index
    std::vector<Fingerprint> scanned_;   // sorted: of scanOnly_
    std::vector<std::vector<unsigned char>> scanOnly_;
};

// The files of a set whose catalog is `catalogPath`: the catalog, then blob
// files 1, 2, ... while they exist, then its extra table.
std::vector<std::string> SetFilesOf(const std::string& catalogPath) {
    std::vector<std::string> files{catalogPath};
    std::string path;
    for (int32_t number = 1; BlobPathBesideCatalog(catalogPath, number, path) && platform::PathExists(path); ++number)
        files.push_back(path);
    if (ExtraPathBesideCatalog(catalogPath, path)) files.push_back(path);
    return files;
}

void RemoveSet(const std::string& catalogPath) {
    for (const std::string& file : SetFilesOf(catalogPath)) {
        platform::RemoveFile(file);
        platform::RemoveFile(platform::JournalPathOf(file));
    }
}

// Moves the finished set at `temporary` to `target`: the blob files and the
// extra table first, the catalog last, so that a set appears under its name
// only whole. Files beside a catalog name that is free are replaced.
bool MoveIntoPlace(const std::string& temporary, const std::string& target, const std::string& directory,
                   std::string& failure) {
    std::vector<std::pair<std::string, std::string>> moves;
    std::string from, to;
    for (int32_t number = 1; BlobPathBesideCatalog(temporary, number, from) && platform::PathExists(from); ++number) {
        // A blob file of this name without its catalog (which is not there)
        // is what a salvage stopped while moving its set left: replaced.
        BlobPathBesideCatalog(target, number, to);
        moves.emplace_back(from, to);
    }
    // The extra table too, before the catalog.
    if (ExtraPathBesideCatalog(temporary, from) && platform::PathExists(from) && ExtraPathBesideCatalog(target, to))
        moves.emplace_back(from, to);
    moves.emplace_back(temporary, target);
    // The new files' data is on the disk (each table synced at its close);
    // their names follow.
    if (const int error = platform::SyncDirectory(directory); error != 0)
        return failure = "cannot sync " + directory + " (" + std::to_string(error) + ")", false;
    for (const auto& [a, b] : moves) {
        // The blob files' names reach the disk before the catalog's: a power
        // cut never leaves a catalog under its name without them.
        if (a == temporary)
            if (const int error = platform::SyncDirectory(directory); error != 0)
                return failure = "cannot sync " + directory + " (" + std::to_string(error) + ")", false;
        if (const int error = platform::RenameFile(a, b); error != 0)
            return failure = "cannot move " + a + " to " + b + " (" + std::to_string(error) + ")", false;
    }
    if (const int error = platform::SyncDirectory(directory); error != 0)
        return failure = "cannot sync " + directory + " (" + std::to_string(error) + ")", false;
    return true;
}

// Copies one row and its stored bytes into `set`; false with
// `result.failure` set when the new set cannot be written. A row that cannot
// be read whole is left out, named in `result.dropped`.
bool CopyRow(const unsigned char* image, const ExtraEntries& extra, SourceBlobs& sources, NewSet& set,
             SalvageResult& result) {
    const CatalogRecord row = DecodeCatalogRecord(image);
    const std::string what = row.file + " (RecId " + std::to_string(row.recId) + ")";
    const ExtraEntry* entry = extra.Find(row.file, row.backupDate);
    try {
        if (!IsDirectoryRow(row)) {
            std::vector<int32_t> parts;
            std::string why;
            CatalogRecord data;
            if (!StoredDataRowOf(row, entry, data, why) || !SoundStoredBytes(sources, data, parts, why)) {
                result.dropped.push_back(what + ": " + why);
                return true;
            }
            bool copied = true;
            for (const int32_t number : parts) {
                std::string path;
                CMyDB* from = sources.Row(number, row.recId, path);
                CMyDB* to = set.Blobs(number, result.failure);
                if (!to) return false;
                copied = copied && from && CopyBlobRow(*from, *to, row.recId);
            }
            if (!copied) {
                result.dropped.push_back(what + ": its stored bytes cannot be copied");
                return true;
            }
        }
        if (!Writing([&] { return set.Catalog().Insert(image, kCatalogRecordSize); })) {
            result.failure = "cannot write the row of " + what + " (" + set.Catalog().GetErrMsg() + ")";
            return false;
        }
        ++result.copied;
    } catch (const NewSetFailure& e) {
        result.failure = std::string("cannot write the new set (") + e.what() + ")";
        return false;
    } catch (const std::exception& e) {
        result.dropped.push_back(what + ": " + e.what());
    }
    return true;
}

// Writes the new set at `temporary`: false with `result.failure` set when it
// cannot be written whole.
bool WriteNewSet(const std::string& catalogPath, const std::string& temporary, const CatalogRows& rows,
                 SalvageResult& result) {
    NewSet set(temporary);
    if (!set.Create(result.failure)) return false;
    SourceBlobs sources(catalogPath);
    // A row's entry says how its stored bytes are laid out (a sparse file's
    // data ranges); the entries themselves are copied whole afterwards.
    ExtraEntries extra;
    extra.Load(catalogPath, result.problems, ExtraEntries::Keep::SparseMaps);
    if (!rows.ForEach([&](const unsigned char* image) { return CopyRow(image, extra, sources, set, result); }))
        return false;
    if (!set.Close(result.failure)) return false;
    SalvageExtraTable(catalogPath, temporary, result.problems, result.failure);
    return result.failure.empty();
}

}  // namespace

SalvageResult SalvageBackupSet(const std::string& catalogPath, const std::string& targetDirectory) {
    SalvageResult result;
    const std::string target = JoinStoredPath(targetDirectory, NameOf(catalogPath));
    const std::string temporary = JoinStoredPath(targetDirectory, ".salvage." + NameOf(catalogPath));
    std::string probe;
    if (!BlobPathBesideCatalog(target, 1, probe)) {
        result.failure = catalogPath + ": the name holds no \"catalog.\" to find its blob files by";
        return result;
    }
    if (platform::PathExists(target)) {
        result.failure = target + " exists already";
        return result;
    }
    // What an earlier salvage that did not finish left behind.
    RemoveSet(temporary);
    const CatalogRows rows(catalogPath, result);
    if (!WriteNewSet(catalogPath, temporary, rows, result) ||
        !MoveIntoPlace(temporary, target, targetDirectory, result.failure)) {
        RemoveSet(temporary);
        return result;
    }
    return result;
}
