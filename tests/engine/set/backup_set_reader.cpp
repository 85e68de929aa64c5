/*
 * Turns a backup set on disk into a list of StoredVersion and compares such lists with native
 * files or with each other. ReadBackupSet first copies the catalog rows, then attaches each row's
 * extra entry and calls ReadBlob, which gathers the stored parts and decodes them by the row's
 * "Compressed" value. The decoded bytes go through AddContents, which keeps the running size and
 * CRC. A version that fails to read keeps its place in the list, with the reason in its problem
 * field.
 */
#include "tests/engine/set/backup_set_reader.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "engine/set/backup_set_names.h"
#include "engine/set/extra_entries.h"
#include "platform/file_system.h"
#include "platform/stored_path.h"
#include "recordstore/cmydb.h"

namespace testing_support {
namespace {

void AddContents(StoredVersion& version, const char* data, size_t size) {
    version.contentsCrc = static_cast<uint32_t>(
        crc32(version.contentsCrc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
    // The size grows before the limit is tested, so once the total passes kKeptContents no later
    // piece is appended either. With 1 MiB pieces the first 16 are kept and the 17th is not. A
    // contents shorter than contentsSize therefore means that bytes were left out.
    version.contentsSize += size;
    if (version.contentsSize <= kKeptContents) version.contents.append(data, size);
}

bool Inflate(StoredVersion& version) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<char> buffer(1 << 20);
    z.next_in = reinterpret_cast<Bytef*>(version.storedBytes.data());
    z.avail_in = static_cast<uInt>(version.storedBytes.size());
    int result = Z_OK;
    // All input is handed over at once and only the output is renewed. A stream that is cut short
    // ends the loop too: with no input left inflate makes no progress and returns Z_BUF_ERROR
    // instead of Z_OK.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        AddContents(version, buffer.data(), buffer.size() - z.avail_out);
    }
    inflateEnd(&z);
    // Input left after the end of the stream fails as well, so bytes appended to a complete zlib
    // stream are noticed.
    return result == Z_STREAM_END && z.avail_in == 0;
}

// One zstd frame that names its content size, and nothing after it.
bool DecompressZstd(StoredVersion& version) {
    const std::string& stored = version.storedBytes;
    // zstd reports an unknown size or an error as values at the very top of the 64-bit range,
    // which no real file size equals, so this comparison rejects them too. The second test fails
    // when anything follows the first frame.
    if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != version.row.fileSize ||
        ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size())
        return false;
    std::string file(static_cast<size_t>(version.row.fileSize), '\0');
    const size_t made = ZSTD_decompress(file.data(), file.size(), stored.data(), stored.size());
    if (ZSTD_isError(made) || made != file.size()) return false;
    AddContents(version, file.data(), file.size());
    return true;
}

void AddZeros(StoredVersion& version, uint64_t count) {
    // One shared block of zeros serves every gap: a gap of 2.5 MiB is added as 1, 1 and 0.5 MiB.
    static const std::vector<char> zeros(1 << 20);
    for (; count > 0; count -= std::min<uint64_t>(count, zeros.size()))
        AddContents(version, zeros.data(), static_cast<size_t>(std::min<uint64_t>(count, zeros.size())));
}

// The inflated data ranges of a sparse file, each in its place.
bool PlaceRanges(StoredVersion& version) {
    // The ranges are inflated into a separate version so that the size, CRC and contents of the
    // real one count the file's bytes with its gaps, not the packed data.
    StoredVersion data;
    data.storedBytes = version.storedBytes;
    // The ranges are copied out of data.contents, so they must have been kept whole: packed data
    // above kKeptContents fails here.
    if (!Inflate(data) || data.contents.size() != data.contentsSize || !version.hasExtra || !version.extra.sparse)
        return false;
    // `at` is the position in the file and `taken` the position in the packed data. A range of 10
    // bytes at offset 4096 in a file of 8192 gives 4096 zeros, the 10 bytes, and 4086 zeros at the
    // end.
    uint64_t at = 0, taken = 0;
    for (const DataRange& range : version.extra.dataRanges) {
        // Ranges must be in ascending order without overlap, otherwise the unsigned gap computed
        // next would wrap around.
        if (range.offset < at || taken + range.length > data.contents.size()) return false;
        AddZeros(version, range.offset - at);
        AddContents(version, data.contents.data() + taken, static_cast<size_t>(range.length));
        at = range.offset + range.length;
        taken += range.length;
    }
    AddZeros(version, version.row.fileSize - at);
    // Packed bytes that no range claims mean that the ranges and the data do not belong together.
    return taken == data.contents.size();
}

// Appends the row of `recId` in blob file `number`; false with a problem.
bool ReadPart(const std::string& catalogPath, int32_t number, StoredVersion& version) {
    std::string blobPath;
    if (!BlobPathBesideCatalog(catalogPath, number, blobPath)) {
        version.problem = "no blob file name";
        return false;
    }
    CMyDB blobs;
    if (!blobs.OpenDB(blobPath.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
        version.problem = "blob file does not open: " + blobPath;
        return false;
    }
    if (!blobs.GetEqual(kBlobRecIdField, &version.row.recId)) {
        version.problem = "no blob record " + std::to_string(version.row.recId) + " in " + blobPath;
        return false;
    }
    const int size = blobs.GetChunkSize(kBlobDataField);
    // Parts are appended, so this part begins where the earlier ones ended.
    const size_t before = version.storedBytes.size();
    version.storedBytes.resize(before + static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0 && (!blobs.GotoChunkPos(kBlobDataField) ||
                     !blobs.GetChunk(version.storedBytes.data() + before, size, kBlobDataField))) {
        version.problem = "chunk does not read";
        return false;
    }
    ++version.parts;
    // An empty part is fine when nothing is lacking, as for an empty file stored uncompressed.
    // Otherwise false without a problem text stops ReadBlob, which then supplies the text.
    return size > 0 || version.storedBytes.size() >= version.row.compressedSize;
}

// Directory rows have no blob row; other rows may continue in the next blob
// files while their bytes fall short of "CompressedSize".
void ReadBlob(const std::string& catalogPath, StoredVersion& version) {
    if (version.row.attributes & 0x10) return;
    int32_t number = version.row.blobNumber;
    // The first part is read whatever the size, so a row with a CompressedSize of 0 still needs
    // its blob record.
    do {
        if (!ReadPart(catalogPath, number++, version)) {
            if (version.problem.empty()) version.problem = "an empty part";
            return;
        }
    } while (version.storedBytes.size() < version.row.compressedSize);
    // Starts the CRC at zlib's initial value before any decoder adds to it.
    version.contentsCrc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    if (version.row.compressed == 0) {
        AddContents(version, version.storedBytes.data(), version.storedBytes.size());
    } else if (version.row.compressed == 2) {
        if (!DecompressZstd(version)) version.problem = "stored bytes are not one zstd frame of the file's size";
    } else if (version.row.compressed == (kStoredZlib | kStoredDataRangesOnly)) {
        if (!PlaceRanges(version)) version.problem = "data ranges do not read";
    } else if (!Inflate(version)) {
        version.problem = "stored bytes do not inflate";
    }
}

}  // namespace

void FileDigest(const std::string& native, uint64_t& size, uint32_t& crc) {
    // The results go out through references because ASSERT_TRUE needs a function returning void.
    // It leaves this function only: after a failed open the caller goes on with size 0 and the
    // initial CRC.
    size = 0;
    crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    int error = 0;
    const std::unique_ptr<platform::File> file = platform::OpenFile(native, platform::kOpenRead, error);
    ASSERT_TRUE(file) << native << ": " << error;
    std::vector<char> buffer(1 << 20);
    for (int64_t n; (n = file->Read(buffer.data(), buffer.size())) > 0;) {
        crc = static_cast<uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n)));
        size += static_cast<uint64_t>(n);
    }
}

std::vector<StoredVersion> ReadBackupSet(const std::string& catalogPath) {
    std::vector<StoredVersion> set;
    CMyDB catalog;
    if (!catalog.OpenDB(catalogPath.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
        ADD_FAILURE() << "catalog does not open: " << catalogPath << ": " << catalog.GetErrMsg();
        return set;
    }
    CatalogEntry row{};
    for (bool found = catalog.GetFirst(0, &row, sizeof row); found;
         found = catalog.GetNext(0, &row, sizeof row)) {
        StoredVersion version;
        version.row = row;
        version.file = CatalogFileOf(row);
        set.push_back(version);
    }
    std::vector<std::string> problems;
    ExtraEntries extra;
    extra.Load(catalogPath, problems);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    for (StoredVersion& version : set) {
        // A path can have several versions, so the backup date is needed to pick the right entry.
        // It has to be attached before ReadBlob, since PlaceRanges takes the data ranges from it.
        if (const ExtraEntry* entry = extra.Find(version.file, version.row.backupDate)) {
            version.hasExtra = true;
            version.extra = *entry;
        }
        ReadBlob(catalogPath, version);
    }
    return set;
}

std::vector<StoredVersion> WithoutDirectories(const std::vector<StoredVersion>& set) {
    std::vector<StoredVersion> rows;
    for (const StoredVersion& version : set)
        if (!(version.row.attributes & 0x10)) rows.push_back(version);
    return rows;
}

std::vector<StoredVersion> VersionsOf(const std::vector<StoredVersion>& set,
                                      const std::string& file) {
    std::vector<StoredVersion> versions;
    for (const StoredVersion& version : set)
        if (version.file == file) versions.push_back(version);
    return versions;
}

void ExpectNewVersionsMatchFiles(const std::vector<StoredVersion>& set, int sinceRecId) {
    for (const StoredVersion& version : set) {
        // 0x410 joins the directory bit 0x10 and the link bit 0x400, so one test skips both kinds.
        if (version.row.recId <= sinceRecId || (version.row.attributes & 0x410)) continue;
        if (version.hasExtra && version.extra.type != SpecialType::None) continue;
        EXPECT_EQ(version.problem, "") << version.file;
        uint64_t size = 0;
        uint32_t crc = 0;
        // A marked path's file is where its full path below the root says.
        std::string native = platform::ResolveStoredPath(version.file).native;
        if (version.hasExtra && !version.extra.fullPath.empty()) {
            // The first two characters are the drive, as in "C:", and with a backslash they name
            // its root. The full path is joined below it with exactly one slash, whether or not
            // the root already ends in one.
            native = platform::ResolveStoredPath(version.file.substr(0, 2) + "\\").native;
            native += (native.back() == '/' ? "" : "/") + version.extra.fullPath;
        }
        FileDigest(platform::ExactNativePath(native), size, crc);
        EXPECT_EQ(version.contentsSize, size) << version.file;
        EXPECT_EQ(version.contentsCrc, crc) << version.file << ": stored bytes differ";
        // ReadBlob stops once it has enough bytes, so a blob holding more than the row states
        // shows up only here.
        EXPECT_EQ(uint64_t{version.row.compressedSize}, version.storedBytes.size()) << version.file;
    }
}

std::vector<CatalogEntry> RowsWithoutRunTimes(const std::vector<StoredVersion>& set) {
    std::vector<CatalogEntry> rows;
    for (const StoredVersion& version : set) {
        CatalogEntry row = version.row;
        // Zeroed rather than skipped, because SameRows compares whole rows as raw bytes.
        std::memset(&row.backupDate, 0, sizeof row.backupDate);
        std::memset(&row.accessDate, 0, sizeof row.accessDate);
        rows.push_back(row);
    }
    return rows;
}

// Rows are matched by position, so the same rows in another order count as different. The bytes
// after the end of a path in its field are compared too.
bool SameRows(const std::vector<CatalogEntry>& a, const std::vector<CatalogEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

}  // namespace testing_support
