// Builds backup sets for restore and browsing tests directly with the record
// store: a catalog and blob files of the real layout, with rows of chosen
// paths, contents and times, and ways to damage what is stored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/local_time.h"

class CMyDB;

namespace restore_testing {

// 1 March 2026 00:00 UTC as a FILETIME, and one day.
inline constexpr uint64_t kDay = 864000000000ULL;
inline constexpr uint64_t kHour = kDay / 24;
platform::FileTime March(int day, int hour = 0, int minute = 0, int second = 0);
// That day and time of March 2026 as calendar fields, with no zone of its own.
platform::SystemTime MarchTime(int day, int hour = 0, int minute = 0, int second = 0);

struct Version {
    std::string file;
    std::string contents;
    platform::FileTime modifyDate = 0;  // 0: 1 March
    platform::FileTime accessDate = 0;  // 0: modifyDate plus an hour
    bool compressed = true;
    int32_t blobNumber = 1;
    uint32_t attributes = 0x20;  // archive, no permission bits
    // The stored bytes continue in rows with the same RecId in the next blob
    // files: the first parts hold these many bytes, the last part the rest.
    std::vector<size_t> partSizes = {};
};

// What to do to the stored bytes of a version.
struct Damage {
    bool noBlobRow = false;          // catalog row without its blob row
    size_t missingBytes = 0;         // the blob row lacks its last bytes; the row does not know
    size_t truncatedBytes = 0;       // the stored stream lacks its last bytes, row and blob agree
    int64_t flipByteAt = -1;         // invert one stored byte
    bool wrongCompressed = false;    // the row's "Compressed" says the other thing
    int missingPart = -1;            // this part of a chain is not written
    std::string trailingBytes = {};  // stored after the stream, and counted
    int32_t compressedValue = -1;    // the row's "Compressed" is this value, whatever was stored
};

class BackupSetWriter {
public:
    // Creates "<directory>/<job>_catalog.kdb"; blob files are made on demand.
    explicit BackupSetWriter(const std::string& directory, const std::string& job = "Daily");
    ~BackupSetWriter();

    // Stores a version and returns its RecId.
    int32_t Add(const Version& version, const Damage& damage = {});
    // Closes every file so that a restore can read them.
    void Close();
    std::string CatalogPath() const { return catalogPath_; }
    std::string BlobPath(int32_t number) const;

private:
    CMyDB& Blobs(int32_t number);

    std::string directory_, job_, catalogPath_;
    std::unique_ptr<CMyDB> catalog_;
    std::map<int32_t, std::unique_ptr<CMyDB>> blobs_;
    int32_t nextRecId_ = 1;
};

// The zlib stream of `data` at the default level.
std::string Deflate(const std::string& data);

// Bytes that do not compress: `count` of them from a fixed seed.
std::string NoiseBytes(size_t count, unsigned seed = 7);

}  // namespace restore_testing
