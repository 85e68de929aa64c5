/*
 * Writes backup sets straight through CMyDB. The constructor creates the catalog, and Add turns a
 * Version into stored bytes, applies the Damage, spreads the bytes over blob files and then
 * inserts the catalog row. Blobs creates each blob file when it is first needed. Close ends the
 * writing: a closed file is not opened again, so every Add belongs before it.
 */
#include "tests/engine/set/backup_set_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/set/catalog_schema.h"
#include "recordstore/cmydb.h"

namespace restore_testing {

platform::SystemTime MarchTime(int day, int hour, int minute, int second) {
    platform::SystemTime t;
    t.year = 2026;
    t.month = 3;
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    return t;
}

platform::FileTime March(int day, int hour, int minute, int second) {
    platform::FileTime out = 0;
    platform::FileTimeFromSystemTime(MarchTime(day, hour, minute, second), out);
    return out;
}

// The schema has to be defined before CreateDB makes the file from it. EXPECT is used because
// gtest's fatal assertions cannot stand in a constructor.
BackupSetWriter::BackupSetWriter(const std::string& directory, const std::string& job)
    : directory_(directory), job_(job), catalogPath_(directory + "/" + job + "_catalog.kdb"),
      catalog_(std::make_unique<CMyDB>()) {
    EXPECT_TRUE(DefineCatalogSchema(*catalog_));
    EXPECT_TRUE(catalog_->CreateDB(catalogPath_.c_str(), nullptr)) << catalog_->GetErrMsg();
}

BackupSetWriter::~BackupSetWriter() { Close(); }

std::string BackupSetWriter::BlobPath(int32_t number) const {
    return directory_ + "/" + job_ + "_files" + std::to_string(number) + ".kdb";
}

CMyDB& BackupSetWriter::Blobs(int32_t number) {
    // The map lookup inserts a null pointer for a new number, which is how the first use is
    // recognised.
    auto& db = blobs_[number];
    if (!db) {
        db = std::make_unique<CMyDB>();
        EXPECT_TRUE(DefineBlobSchema(*db));
        EXPECT_TRUE(db->CreateDB(BlobPath(number).c_str(), nullptr)) << db->GetErrMsg();
    }
    return *db;
}

int32_t BackupSetWriter::Add(const Version& version, const Damage& damage) {
    const int32_t recId = nextRecId_++;
    std::string stored = version.compressed ? Deflate(version.contents) : version.contents;
    // The order of these steps decides what the catalog row knows. With 100 stored bytes, 2
    // trailing, 10 truncated and 5 missing, the row records 92 while 87 are written. The min calls
    // keep a cut larger than the data from wrapping the size.
    stored += damage.trailingBytes;
    stored.resize(stored.size() - std::min(stored.size(), damage.truncatedBytes));
    const uint64_t storedSize = stored.size();
    stored.resize(stored.size() - std::min(stored.size(), damage.missingBytes));
    if (damage.flipByteAt >= 0) stored[static_cast<size_t>(damage.flipByteAt)] ^= 0xff;

    std::vector<std::string> parts;
    size_t used = 0;
    // Sizes {10, 20} split 50 bytes into 10, 20 and 20. `used` grows by what was really taken, so
    // sizes beyond the data give empty parts and the last substr stays in range.
    for (size_t size : version.partSizes) {
        parts.push_back(stored.substr(used, size));
        used += parts.back().size();
    }
    parts.push_back(stored.substr(used));
    for (size_t part = 0; part < parts.size() && !damage.noBlobRow; ++part) {
        // A skipped part does not shift the others: part 2 still goes to the file two above
        // blobNumber.
        if (static_cast<int>(part) == damage.missingPart) continue;
        CMyDB& blobs = Blobs(version.blobNumber + static_cast<int32_t>(part));
        const std::string& bytes = parts[part];
        EXPECT_TRUE(blobs.SetField(&recId, kBlobRecIdField));
        // 70000 bytes are appended as 32768, 32768 and 4464. Empty contents append nothing but
        // still get a row.
        for (size_t at = 0; at < bytes.size(); at += 32768) {
            const size_t piece = std::min<size_t>(32768, bytes.size() - at);
            EXPECT_TRUE(blobs.AppendChunk(bytes.data() + at, static_cast<int>(piece), kBlobDataField));
        }
        EXPECT_TRUE(blobs.Insert()) << blobs.GetErrMsg();
    }

    CatalogEntry row{};
    // copy adds no terminator. The zeroed row and the byte held back provide it, and a longer path
    // is cut.
    version.file.copy(row.file, sizeof row.file - 1);
    row.recId = recId;
    row.jobId = kCatalogJobId;
    row.blobTableId = kCatalogBlobTableId;
    row.blobNumber = version.blobNumber;
    row.attributes = version.attributes;
    // A value set in Damage wins. Otherwise the inequality acts as an exclusive or, so
    // wrongCompressed turns 1 into 0 and 0 into 1.
    row.compressed = damage.compressedValue >= 0 ? damage.compressedValue
                     : version.compressed != damage.wrongCompressed ? 1 : 0;
    row.backupDate = March(20);
    row.fileSize = version.contents.size();
    row.modifyDate = version.modifyDate ? version.modifyDate : March(1);
    row.createDate = row.modifyDate;
    row.accessDate = version.accessDate ? version.accessDate : row.modifyDate + kHour;
    row.compressedSize = storedSize;
    EXPECT_TRUE(catalog_->Insert(&row, sizeof row)) << catalog_->GetErrMsg();
    return recId;
}

void BackupSetWriter::Close() {
    // The open checks let a test call Close itself and the destructor call it again.
    if (catalog_->IsDBOpen()) catalog_->CloseDB();
    for (auto& [number, db] : blobs_)
        if (db->IsDBOpen()) db->CloseDB();
}

std::string Deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    // compress2 takes the buffer's capacity in `size` and leaves the stream's real length there.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

std::string NoiseBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(count, '\0');
    // Each byte is the low 8 bits of one mt19937 output, a sequence the C++ standard fixes, so a
    // seed gives the same bytes everywhere.
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

}  // namespace restore_testing
