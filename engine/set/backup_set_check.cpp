#include "engine/set/backup_set_check.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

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

// A catalog row as the check needs it; its "File" is in CatalogRows' text.
struct CatalogRow {
    size_t fileAt;
    uint32_t fileLength;
    int32_t recId;
    int32_t blobNumber;
    int32_t attributes;
    int32_t compressed;
    uint64_t fileSize;
    uint64_t compressedSize;
};

// Every row of a catalog, kept small: a set of a million files is checked
// in a few tens of megabytes.
struct CatalogRows {
    std::deque<CatalogRow> rows;
    std::string files;  // the rows' "File" texts, one after the other
    std::string File(const CatalogRow& row) const { return files.substr(row.fileAt, row.fileLength); }
};

// RecId to the length of its "Data" chunk, for one blob file: sorted by
// RecId, the first row of a RecId stored more than once.
class BlobRows {
public:
    explicit BlobRows(std::vector<std::pair<int32_t, int32_t>> rows) : rows_(std::move(rows)) {}
    // The length of the row with `recId`, or false when there is none.
    bool Find(int32_t recId, int32_t& length) const {
        const auto found = std::lower_bound(rows_.begin(), rows_.end(), std::make_pair(recId, INT32_MIN),
                                            [](const auto& a, const auto& b) { return a.first < b.first; });
        if (found == rows_.end() || found->first != recId) return false;
        length = found->second;
        return true;
    }

private:
    std::vector<std::pair<int32_t, int32_t>> rows_;
};

void AddProblems(std::vector<std::string>& problems, const std::string& path,
                 const std::vector<std::string>& found) {
    for (const std::string& line : found) problems.push_back(path + ": " + line);
}

CatalogRows CheckCatalog(const std::string& path, std::vector<std::string>& problems) {
    CatalogRows rows;
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        if (size != static_cast<int>(sizeof(CatalogEntry))) {
            wrongLayout = true;
            return;
        }
        CatalogEntry entry;
        std::memcpy(&entry, image, sizeof entry);
        const size_t length = strnlen(entry.file, sizeof entry.file);
        rows.rows.push_back({rows.files.size(), static_cast<uint32_t>(length), entry.recId, entry.blobNumber,
                             entry.attributes, entry.compressed, entry.fileSize, entry.compressedSize});
        rows.files.append(entry.file, length);
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not catalog rows");
    rows.files.shrink_to_fit();
    return rows;
}

// The rows of one blob file.
BlobRows CheckBlobFile(const std::string& path, std::vector<std::string>& problems) {
    std::vector<std::pair<int32_t, int32_t>> blobs;  // in the order visited
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        if (size != kBlobRecordSize) {
            wrongLayout = true;
            return;
        }
        int32_t recId, length;
        std::memcpy(&recId, image, 4);
        std::memcpy(&length, image + 8, 4);
        blobs.emplace_back(recId, length);
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not blob rows");
    std::vector<std::pair<int32_t, int32_t>> sorted = blobs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto same = [](const auto& a, const auto& b) { return a.first == b.first; };
    if (std::adjacent_find(sorted.begin(), sorted.end(), same) != sorted.end()) {
        // Rare: each row after the first of its RecId, in the order visited.
        std::set<int32_t> seen;
        for (const auto& [recId, length] : blobs)
            if (!seen.insert(recId).second)
                problems.push_back(path + ": RecId " + std::to_string(recId) + " is stored more than once");
        sorted.erase(std::unique(sorted.begin(), sorted.end(), same), sorted.end());
    }
    blobs = {};
    sorted.shrink_to_fit();
    return BlobRows(std::move(sorted));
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
void CheckChain(const CatalogRow& row, const std::string& file, BlobFiles& blobs,
                std::vector<std::string>& problems) {
    const std::string what = "catalog row " + file + " (RecId " + std::to_string(row.recId) + ")";
    uint64_t found = 0;
    for (int32_t number = row.blobNumber;; ++number) {
        std::string path;
        const BlobRows* rows = blobs.Rows(number, path);
        int32_t length = 0;
        if (!rows || !rows->Find(row.recId, length)) {
            if (number == row.blobNumber)
                problems.push_back(what + ": no blob row in " + path);
            else
                problems.push_back(what + ": CompressedSize " + std::to_string(row.compressedSize) +
                                   " but its rows hold " + std::to_string(found) +
                                   " bytes and the continuation in " + path + " is missing");
            return;
        }
        found += static_cast<uint64_t>(std::max(0, length));
        if (found > row.compressedSize || (found < row.compressedSize && length <= 0)) {
            problems.push_back(what + ": CompressedSize " + std::to_string(row.compressedSize) +
                               (number == row.blobNumber ? " but the blob row in " + path + " holds "
                                                         : " but its rows up to " + path + " hold ") +
                               std::to_string(found) + " bytes");
            return;
        }
        if (found == row.compressedSize) return;
    }
}

void CheckRow(const CatalogRow& row, const std::string& file, BlobFiles& blobs,
              std::vector<std::string>& problems) {
    const std::string what = "catalog row " + file + " (RecId " + std::to_string(row.recId) + ")";
    if (row.attributes & kDirectoryRowBit) {
        if (row.recId != 0 || row.blobNumber != 0 || row.fileSize != 0 || row.compressedSize != 0)
            problems.push_back(what + ": a directory row with a blob file or sizes");
        return;
    }
    if ((row.attributes & kLinkRowBit) && (row.compressed != 0 || row.fileSize != row.compressedSize))
        problems.push_back(what + ": a link row whose text is compressed or of two sizes");
    CheckChain(row, file, blobs, problems);
}

// The rows (not directories) whose RecId an earlier row has: each with the
// first row of its RecId, in the order of the rows.
std::vector<std::pair<size_t, size_t>> RecIdsGivenTwice(const std::deque<CatalogRow>& rows) {
    std::vector<std::pair<int32_t, uint32_t>> byRecId;  // RecId, row
    for (size_t i = 0; i < rows.size(); ++i)
        if (!(rows[i].attributes & kDirectoryRowBit)) byRecId.emplace_back(rows[i].recId, static_cast<uint32_t>(i));
    std::sort(byRecId.begin(), byRecId.end());
    std::vector<std::pair<size_t, size_t>> twice;
    for (size_t i = 1, first = 0; i < byRecId.size(); ++i) {
        if (byRecId[i].first != byRecId[first].first) first = i;
        else twice.emplace_back(byRecId[i].second, byRecId[first].second);
    }
    std::sort(twice.begin(), twice.end());
    return twice;
}

}  // namespace

std::vector<std::string> CheckBackupSet(const std::string& catalogPath) {
    std::vector<std::string> problems;
    if (!platform::IsRegularFile(catalogPath)) return {catalogPath + ": no catalog file"};
    std::string path;
    if (!BlobPathBesideCatalog(catalogPath, 1, path))
        return {catalogPath + ": the name holds no \"catalog.\" to find its blob files by"};
    const CatalogRows rows = CheckCatalog(catalogPath, problems);
    std::set<int32_t> numbers;
    for (const CatalogRow& row : rows.rows)
        if (!(row.attributes & kDirectoryRowBit)) numbers.insert(row.blobNumber);
    for (const auto& [later, earlier] : RecIdsGivenTwice(rows.rows))
        problems.push_back(catalogPath + ": RecId " + std::to_string(rows.rows[later].recId) + " is given to " +
                           rows.File(rows.rows[earlier]) + " and to " + rows.File(rows.rows[later]));
    BlobFiles blobs(catalogPath, problems);
    for (const int32_t number : numbers)
        if (!blobs.Rows(number, path)) problems.push_back(path + ": missing, but catalog rows refer to it");
    for (const CatalogRow& row : rows.rows) CheckRow(row, rows.File(row), blobs, problems);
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
        extra.Load(catalogPath, result.problems, ExtraEntries::Keep::SparseMaps);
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
