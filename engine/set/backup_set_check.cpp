#include "engine/set/backup_set_check.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_record.h"
#include "engine/set/catalog_reader.h"
#include "engine/set/catalog_schema.h"
#include "engine/set/extra_entries.h"
#include "engine/set/stored_layout.h"
#include "engine/set/stored_data_copy.h"
#include "frame/worker_pool.h"
#include "platform/file_system.h"
#include "recordstore/table_check.h"

namespace {

// A blob row's record image: RecId, then the chunk field (first segment, length).
constexpr int kBlobRecordSize = 12;

struct CatalogRow {
    std::string file;
    int32_t recId;
    int32_t blobNumber;
    int32_t attributes;
    int32_t compressed;
    uint64_t fileSize;
    uint64_t compressedSize;
};

// RecId to the length of its "Data" chunk, per blob file; a file that is
// missing has no map.
using BlobRows = std::map<int32_t, int32_t>;

void AddProblems(std::vector<std::string>& problems, const std::string& path,
                 const std::vector<std::string>& found) {
    for (const std::string& line : found) problems.push_back(path + ": " + line);
}

std::vector<CatalogRow> CheckCatalog(const std::string& path, std::vector<std::string>& problems) {
    std::vector<CatalogRow> rows;
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        if (size != static_cast<int>(sizeof(CatalogEntry))) {
            wrongLayout = true;
            return;
        }
        CatalogEntry entry;
        std::memcpy(&entry, image, sizeof entry);
        rows.push_back({std::string(entry.file, strnlen(entry.file, sizeof entry.file)), entry.recId,
                        entry.blobNumber, entry.attributes, entry.compressed, entry.fileSize,
                        entry.compressedSize});
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not catalog rows");
    return rows;
}

// RecId to the length of its "Data" chunk, for one blob file.
std::map<int32_t, int32_t> CheckBlobFile(const std::string& path, std::vector<std::string>& problems) {
    std::map<int32_t, int32_t> blobs;
    std::vector<int32_t> duplicated;
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        if (size != kBlobRecordSize) {
            wrongLayout = true;
            return;
        }
        int32_t recId, length;
        std::memcpy(&recId, image, 4);
        std::memcpy(&length, image + 8, 4);
        if (!blobs.emplace(recId, length).second) duplicated.push_back(recId);
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not blob rows");
    for (int32_t recId : duplicated)
        problems.push_back(path + ": RecId " + std::to_string(recId) + " is stored more than once");
    return blobs;
}

// The blob files of one set, each checked and read once when first needed.
class BlobFiles {
public:
    BlobFiles(const std::string& catalogPath, std::vector<std::string>& problems)
        : catalogPath_(catalogPath), problems_(problems) {}

    // The rows of blob file `number`, null when the file is missing.
    const BlobRows* Rows(int32_t number, std::string& path) {
        BlobPathBesideCatalog(catalogPath_, number, path);
        const auto known = files_.find(number);
        if (known != files_.end()) return known->second ? &*known->second : nullptr;
        std::optional<BlobRows>& rows = files_[number];
        if (platform::IsRegularFile(path)) rows = CheckBlobFile(path, problems_);
        return rows ? &*rows : nullptr;
    }

private:
    const std::string& catalogPath_;
    std::vector<std::string>& problems_;
    std::map<int32_t, std::optional<BlobRows>> files_;
};

// A version's stored bytes: the row in its first blob file and, while they
// fall short of "CompressedSize", the rows with its RecId in the next files.
void CheckChain(const CatalogRow& row, BlobFiles& blobs, std::vector<std::string>& problems) {
    const std::string what = "catalog row " + row.file + " (RecId " + std::to_string(row.recId) + ")";
    uint64_t found = 0;
    for (int32_t number = row.blobNumber;; ++number) {
        std::string path;
        const BlobRows* rows = blobs.Rows(number, path);
        const auto part = rows ? rows->find(row.recId) : BlobRows::const_iterator{};
        if (!rows || part == rows->end()) {
            if (number == row.blobNumber)
                problems.push_back(what + ": no blob row in " + path);
            else
                problems.push_back(what + ": CompressedSize " + std::to_string(row.compressedSize) +
                                   " but its rows hold " + std::to_string(found) +
                                   " bytes and the continuation in " + path + " is missing");
            return;
        }
        found += static_cast<uint64_t>(std::max(0, part->second));
        if (found > row.compressedSize || (found < row.compressedSize && part->second <= 0)) {
            problems.push_back(what + ": CompressedSize " + std::to_string(row.compressedSize) +
                               (number == row.blobNumber ? " but the blob row in " + path + " holds "
                                                         : " but its rows up to " + path + " hold ") +
                               std::to_string(found) + " bytes");
            return;
        }
        if (found == row.compressedSize) return;
    }
}

void CheckRow(const CatalogRow& row, BlobFiles& blobs, std::vector<std::string>& problems) {
    const std::string what = "catalog row " + row.file + " (RecId " + std::to_string(row.recId) + ")";
    if (row.attributes & kDirectoryRowBit) {
        if (row.recId != 0 || row.blobNumber != 0 || row.fileSize != 0 || row.compressedSize != 0)
            problems.push_back(what + ": a directory row with a blob file or sizes");
        return;
    }
    if ((row.attributes & kLinkRowBit) && (row.compressed != 0 || row.fileSize != row.compressedSize))
        problems.push_back(what + ": a link row whose text is compressed or of two sizes");
    CheckChain(row, blobs, problems);
}

}  // namespace

std::vector<std::string> CheckBackupSet(const std::string& catalogPath) {
    std::vector<std::string> problems;
    if (!platform::IsRegularFile(catalogPath)) return {catalogPath + ": no catalog file"};
    std::string path;
    if (!BlobPathBesideCatalog(catalogPath, 1, path))
        return {catalogPath + ": the name holds no \"catalog.\" to find its blob files by"};
    const std::vector<CatalogRow> rows = CheckCatalog(catalogPath, problems);
    std::set<int32_t> numbers;
    std::map<int32_t, const CatalogRow*> byRecId;
    for (const CatalogRow& row : rows) {
        if (row.attributes & kDirectoryRowBit) continue;
        numbers.insert(row.blobNumber);
        const auto [earlier, fresh] = byRecId.emplace(row.recId, &row);
        if (!fresh)
            problems.push_back(catalogPath + ": RecId " + std::to_string(row.recId) + " is given to " +
                               earlier->second->file + " and to " + row.file);
    }
    BlobFiles blobs(catalogPath, problems);
    for (const int32_t number : numbers)
        if (!blobs.Rows(number, path)) problems.push_back(path + ": missing, but catalog rows refer to it");
    for (const CatalogRow& row : rows) CheckRow(row, blobs, problems);
    // Blob files after the last one the catalog names: continuations, or
    // files a stopped run started. Their structure is checked too.
    for (int32_t next = numbers.empty() ? 1 : *numbers.rbegin() + 1;
         BlobPathBesideCatalog(catalogPath, next, path) && platform::IsRegularFile(path); ++next)
        blobs.Rows(next, path);
    if (ExtraPathBesideCatalog(catalogPath, path) && platform::IsRegularFile(path))
        AddProblems(problems, path, recordstore::CheckTable(path.c_str()));
    return problems;
}

namespace {

// Rows whose stored bytes are at most this many are read ahead and checked
// on a worker; larger ones are streamed on the reading thread, so that
// memory stays bounded whatever a row's size.
constexpr uint64_t kCheckAheadLimit = 4 << 20;
// What may wait for the workers or behind a slow row: enough to keep them
// busy, in bytes and in rows (a row of a tiny file holds more than its bytes).
constexpr size_t kCheckAheadBytes = 64 << 20;
constexpr size_t kCheckAheadRows = 4096;

// One row on its way through the check, reported in catalog order.
struct DataCheckSlot {
    CatalogRecord row;
    GatheredData data;
    CopyReport report;
    bool done = false;  // under DataCheckQueue::mutex
};

// The rows read ahead and checked on workers, oldest first. The reading
// thread alone adds and takes slots; a worker only fills its own.
class DataCheckQueue {
public:
    DataCheckQueue(const std::string& catalogPath, DataCheckResult& result)
        : catalogPath_(catalogPath), result_(result) {
        const size_t threads = WorkerPool::ConfiguredThreads();
        pool_ = std::make_unique<WorkerPool>(threads, 2 * threads + 2);
    }
    ~DataCheckQueue() { pool_.reset(); }

    void CheckAhead(const CatalogRecord& row, const BlobOpener& open) {
        auto slot = std::make_unique<DataCheckSlot>();
        slot->row = row;
        GatherStoredData(row, open, slot->data);
        bytes_ += slot->data.bytes.size();
        DataCheckSlot* checked = slot.get();
        slots_.push_back(std::move(slot));
        pool_->Submit([this, checked](size_t) {
            CopyReport report = CopyGatheredData(checked->row, checked->data, DiscardData());
            std::lock_guard<std::mutex> lock(mutex_);
            checked->report = std::move(report);
            checked->done = true;
            done_.notify_all();
        });
        while (!slots_.empty() &&
               (bytes_ > kCheckAheadBytes || slots_.size() > kCheckAheadRows || Done(*slots_.front())))
            TakeHead();
    }
    // Checks a row on this thread, after every row before it.
    void CheckNow(const CatalogRecord& row, const BlobOpener& open) {
        Drain();
        Report(row, ReadStoredData(row, open, DiscardData()));
    }
    void Drain() {
        while (!slots_.empty()) TakeHead();
    }

private:
    bool Done(const DataCheckSlot& slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        return slot.done;
    }
    void TakeHead() {
        DataCheckSlot& head = *slots_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&head] { return head.done; });
        }
        Report(head.row, head.report);
        bytes_ -= head.data.bytes.size();
        slots_.pop_front();
    }
    void Report(const CatalogRecord& row, const CopyReport& report) {
        if (report.Ok()) return;
        ++result_.damaged;
        result_.problems.push_back(catalogPath_ + ": " + CopyFailureText(row, report));
    }

    const std::string& catalogPath_;
    DataCheckResult& result_;  // the reading thread's alone
    std::deque<std::unique_ptr<DataCheckSlot>> slots_;
    size_t bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    // Last, so that it is joined before the slots its tasks fill are freed.
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace

DataCheckResult CheckBackupSetData(const std::string& catalogPath,
                                   const std::function<void(const std::string& file)>& progress) {
    DataCheckResult result;
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) {
        result.problems.push_back(catalogPath + ": cannot open the catalog (" + catalog.Error() + ")");
        return result;
    }
    BlobFilesOfCatalog blobs(catalogPath);
    const BlobOpener open = blobs.Opener();
    {
        // What the extension keeps is read whole too: a sparse file's bytes
        // are read by its map.
        ExtraEntries extra;
        extra.Load(catalogPath, result.problems);
        DataCheckQueue queue(catalogPath, result);
        CatalogRecord row;
        for (bool more = catalog.Seek("", row); more; more = catalog.Next(row)) {
            if (!HasStoredData(row)) continue;
            if (progress) progress(row.file);
            ++result.checked;
            CatalogRecord data;
            std::string why;
            if (!StoredDataRowOf(row, extra.Find(row.file, row.backupDate), data, why)) {
                ++result.damaged;
                result.problems.push_back(catalogPath + ": " + row.file + ": " + why);
                continue;
            }
            if (data.compressedSize <= kCheckAheadLimit) queue.CheckAhead(data, open);
            else queue.CheckNow(data, open);
        }
        queue.Drain();
    }
    if (catalog.Failed())
        result.problems.push_back(catalogPath + ": the catalog is damaged (" + catalog.Error() + "); " +
                                  std::to_string(catalog.UnreadableRows()) + " rows could not be read");
    return result;
}
