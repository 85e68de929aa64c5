// The extension's side of a backup run (docs/format.md, "The extension"):
// which rows get an extra entry, what the entry holds, how the unchanged
// test sees it, and the rows stored in the extension's own ways (sparse
// files as their data ranges, special files as empty rows).
//
// A row gets an entry when its file is local and any of these holds:
//   1. the run's user is root: every row of a root backup keeps its owner;
//   2. its owner or group is not the run's user or group;
//   3. it has extended attributes that could be read;
//   4. it is a FIFO, socket or device node;
//   5. it is not a directory and has more than one name (a hard link);
//   6. it is stored as its data ranges (a sparse file);
// and a path the catalog's field cannot hold always gets one.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>

#include "engine/backup/backup_run.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/marked_path.h"
#include "platform/file_metadata.h"
#include "platform/system_error.h"
#include "platform/table_journal.h"

namespace {

// The ctime of a file no later than its row was stored; the row's time is
// cut to milliseconds.
constexpr uint64_t kMillisecond = 10000;

// The extra table's "File" field, in bytes.
constexpr size_t kExtraFileWidth = 260;

// Only in memory: the library's word-at-a-time hash, not the stored one.
uint64_t EntryKey(std::string_view file, uint64_t stamp) {
    return std::hash<std::string_view>{}(file) ^ (stamp * 0x9E3779B97F4A7C15ull);
}

std::string_view FileField(const char* field) { return std::string_view(field, strnlen(field, 260)); }
std::string FileText(const char* field) { return std::string(FileField(field)); }

SpecialType TypeOf(platform::SpecialKind kind) {
    switch (kind) {
        case platform::SpecialKind::Fifo: return SpecialType::Fifo;
        case platform::SpecialKind::CharacterDevice: return SpecialType::CharacterDevice;
        case platform::SpecialKind::BlockDevice: return SpecialType::BlockDevice;
        case platform::SpecialKind::Socket: return SpecialType::Socket;
        case platform::SpecialKind::None: break;
    }
    return SpecialType::None;
}

// Shared by the names of one inode; never 0.
uint64_t LinkGroupOf(uint64_t device, uint64_t inode) {
    std::string bytes(16, '\0');
    std::memcpy(bytes.data(), &device, 8);
    std::memcpy(bytes.data() + 8, &inode, 8);
    return std::max<uint64_t>(1, Fnv1a64(bytes));
}

// Reads an open file's data ranges one after the other, as one stream.
class RangesFile final : public platform::File {
public:
    RangesFile(platform::File& file, const std::vector<DataRange>& ranges) : file_(file), ranges_(ranges) {}
    // Fills the buffer across ranges: a short read is the end to a reader.
    int64_t Read(void* buffer, size_t count) override {
        char* into = static_cast<char*>(buffer);
        size_t filled = 0;
        while (filled < count) {
            while (index_ < ranges_.size() && within_ == ranges_[index_].length) {
                ++index_;
                within_ = 0;
            }
            if (index_ == ranges_.size()) break;
            const DataRange& range = ranges_[index_];
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - filled, range.length - within_));
            const int64_t got = file_.ReadAt(into + filled, piece, static_cast<int64_t>(range.offset + within_));
            if (got < 0) {
                error_ = file_.Error();
                return filled > 0 ? static_cast<int64_t>(filled) : -1;
            }
            // A file cut short meanwhile ends the stream.
            if (got == 0) {
                index_ = ranges_.size();
                break;
            }
            within_ += static_cast<uint64_t>(got);
            filled += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(filled);
    }
    bool Write(const void*, size_t) override { return false; }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return -1; }
    int64_t Position() override { return -1; }
    int64_t Length() override { return -1; }
    bool Truncate(int64_t) override { return false; }
    bool Sync() override { return false; }
    bool SetTimes(platform::FileTime, platform::FileTime) override { return false; }
    bool TryLock(bool) override { return false; }
    bool Close() override { return true; }

private:
    platform::File& file_;
    const std::vector<DataRange>& ranges_;
    size_t index_ = 0;
    uint64_t within_ = 0;
};

// The ranges that hold the first `bytes` data bytes, the last one cut.
std::vector<DataRange> RangesHolding(const std::vector<DataRange>& ranges, uint64_t bytes) {
    std::vector<DataRange> kept;
    for (const DataRange& range : ranges) {
        if (bytes == 0) break;
        kept.push_back({range.offset, std::min(range.length, bytes)});
        bytes -= kept.back().length;
    }
    return kept;
}

}  // namespace

// Where each of two readers of the extra table got to: the "File" of an
// entry it read, every few entries. A reader stops once past the other's:
// the one going forward has then read every entry up to the other's, which
// has read every entry from there on. An entry both read is taken once
// (the same change date, the latest deletion).
struct BackupRun::IndexMeeting {
    static constexpr int kStep = 64;
    std::mutex lock;
    char reached[2][kExtraFileWidth] = {};
    bool set[2] = {false, false};

    // Publishes `file`, read by the reader going `backward` or not, and
    // whether that reader is past the other.
    bool Passed(CMyDB& extra, const char* file, bool backward) {
        std::lock_guard held(lock);
        std::memcpy(reached[backward], file, kExtraFileWidth);
        set[backward] = true;
        if (!set[!backward]) return false;
        const int order = extra.CompareKeyValues(0, file, reached[!backward]);
        return backward ? order < 0 : order > 0;
    }
};

// One scan of the extra table serves both the unchanged test's change dates
// and the latest deletion of each path (RecordedGoneSince).
void BackupRun::ReadExtraIndex(CMyDB& extra, ExtraIndex& index, IndexMeeting* meeting, bool backward) {
    char file[kExtraFileWidth] = {};
    // Mostly one metadata entry a row: sized once rather than grown.
    const size_t entries = static_cast<size_t>(std::max(0, extra.GetRecordNum()));
    index.changeDates.reserve(meeting && backward ? entries / 2 : entries);
    int read = 0;
    for (bool more = backward ? extra.GetLast(0) : extra.GetFirst(0); more;
         more = backward ? extra.GetPrev(0) : extra.GetNext(0)) {
        if (meeting && ++read % IndexMeeting::kStep == 0 && extra.GetField(file, kExtraFileField) &&
            meeting->Passed(extra, file, backward))
            break;
        uint64_t stamp = 0, changeDate = 0;
        int32_t kind = 0;
        if (!extra.GetField(&kind, kExtraKindField)) continue;
        if (kind == static_cast<int32_t>(ExtraKind::Metadata)) {
            if (!extra.GetField(file, kExtraFileField) || !extra.GetField(&stamp, kExtraStampField) ||
                !extra.GetField(&changeDate, kExtraChangeDateField))
                continue;
            // Of entries with one key the last in key order holds, as for one
            // forward read: seen first from the end.
            const uint64_t entryKey = EntryKey(FileField(file), stamp);
            if (backward) index.changeDates.try_emplace(entryKey, changeDate);
            else index.changeDates[entryKey] = changeDate;
        } else if (kind == static_cast<int32_t>(ExtraKind::Deletion)) {
            if (!extra.GetField(file, kExtraFileField) || !extra.GetField(&stamp, kExtraStampField)) continue;
            uint64_t& latest = index.deletions[FileText(file)];
            latest = std::max(latest, stamp);
        }
    }
    index.whole = !extra.LastMoveDamaged();
}

void BackupRun::ReadExtraIndexAhead() {
    const std::string path = ExtraPathOf(backupDirectory_, jobName_);
    if (!platform::PathExists(path) || platform::PathExists(platform::JournalPathOf(path))) return;
    extraIndexAhead_ = std::async(std::launch::async, [path] {
        IndexMeeting meeting;
        const auto readHalf = [&path, &meeting](bool backward) {
            ExtraIndex index;
            CMyDB extra;
            try {
                if (extra.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ) && HasExtraLayout(extra))
                    ReadExtraIndex(extra, index, &meeting, backward);
            } catch (const std::exception&) {
                index.whole = false;  // read again by the run's own open, which reports why
            }
            return index;
        };
        // Without a second thread the first reads the whole table: nothing
        // meets it.
        std::future<ExtraIndex> fromTheEnd;
        try {
            fromTheEnd = std::async(std::launch::async, readHalf, true);
        } catch (const std::system_error&) {
        }
        ExtraIndex index = readHalf(false);
        if (!fromTheEnd.valid()) return index;
        ExtraIndex other = fromTheEnd.get();
        index.whole = index.whole && other.whole;
        // The entries from the end come later in key order: theirs hold.
        other.changeDates.merge(index.changeDates);
        index.changeDates = std::move(other.changeDates);
        for (const auto& [file, stamp] : other.deletions) {
            uint64_t& latest = index.deletions[file];
            latest = std::max(latest, stamp);
        }
        return index;
    });
}

bool BackupRun::LoadExtraIndex() {
    deletionsRead_ = true;
    ExtraIndex index;
    if (extraIndexAhead_.valid()) index = extraIndexAhead_.get();
    // Anything short of a whole read is read again here, so that a damage is
    // found and told as without the read ahead.
    if (!index.whole) {
        index = ExtraIndex{};
        ReadExtraIndex(extra_, index);
    }
    extraChangeDates_ = std::move(index.changeDates);
    latestDeletions_ = std::move(index.deletions);
    runChangeDates_.clear();
    runChangeDatesToFold_.clear();
    runDeletions_.clear();
    if (index.whole) return true;
    Log("The extra table %s is damaged (%s); the run stops", ExtraPathOf(backupDirectory_, jobName_).c_str(),
        extra_.GetErrMsg());
    return false;
}

bool BackupRun::ListingNeedsEntry(const platform::FileInfo& entry) const {
    if (!entry.local) return false;
    return runUser_ == 0 || entry.owner != runUser_ || entry.group != runGroup_ ||
           entry.type == platform::EntryType::Special ||
           (entry.type != platform::EntryType::Directory && entry.links > 1);
}

// A change of owner, mode, attributes or names moves the status-change
// time, and so does setting a time: only a file whose ctime moved is looked
// at more closely, so that an unchanged run makes no call for the others.
BackupRun::MetadataVerdict BackupRun::MetadataFromListing(const CatalogEntry& row, const platform::FileInfo& entry,
                                                          bool withRunEntries) const {
    const uint64_t backupDate = row.backupDate;
    bool hasEntry = false;
    for (const auto* dates : {withRunEntries ? &runChangeDates_ : nullptr, &extraChangeDates_}) {
        if (!dates || dates->empty()) continue;
        const auto found = dates->find(EntryKey(FileField(row.file), backupDate));
        if (found == dates->end()) continue;
        if (found->second == entry.changeTime) return MetadataVerdict::Unchanged;
        hasEntry = true;
        break;
    }
    if (!entry.local) return MetadataVerdict::Unchanged;
    if (hasEntry) return MetadataVerdict::ReadEntry;
    if (ListingNeedsEntry(entry)) return MetadataVerdict::Changed;
    if (entry.changeTime < platform::LocalFileTimeToUtc(backupDate) + kMillisecond) return MetadataVerdict::Unchanged;
    return MetadataVerdict::ReadAttributes;
}

void BackupRun::FoldRunChangeDates() {
    // In the order written, so that a later entry of a key wins, as it did.
    for (const auto& [key, changeDate] : runChangeDatesToFold_) runChangeDates_[key] = changeDate;
    runChangeDatesToFold_.clear();
}

bool BackupRun::MetadataUnchanged(const CatalogEntry& row, const platform::FileInfo& entry,
                                  const platform::DirectoryHandle* holder, const std::string& name) {
    FoldRunChangeDates();
    const MetadataVerdict verdict = MetadataFromListing(row, entry, true);
    if (verdict == MetadataVerdict::Unchanged || verdict == MetadataVerdict::Changed)
        return verdict == MetadataVerdict::Unchanged;
    const uint64_t backupDate = row.backupDate;
    const bool hasEntry = verdict == MetadataVerdict::ReadEntry;
    std::vector<std::pair<std::string, std::string>> live;
    if (ReadAttributesOf(holder, name, live) != 0) return false;
    if (!hasEntry) return live.empty();
    ExtraEntry stored;
    std::string error;
    const std::string file = FileText(row.file);
    if (!FindExtraEntry(extra_, file, backupDate, stored, error)) return false;
    std::vector<ExtendedAttribute> attributes;
    for (auto& [attribute, value] : live) attributes.push_back({std::move(attribute), std::move(value)});
    const auto byName = [](const ExtendedAttribute& a, const ExtendedAttribute& b) { return a.name < b.name; };
    std::sort(attributes.begin(), attributes.end(), byName);
    std::sort(stored.attributes.begin(), stored.attributes.end(), byName);
    const uint64_t linkGroup = entry.type != platform::EntryType::Directory && entry.links > 1
                                   ? LinkGroupOf(entry.device, entry.inode)
                                   : 0;
    return stored.owner == static_cast<int32_t>(entry.owner) && stored.group == static_cast<int32_t>(entry.group) &&
           stored.type == TypeOf(entry.special) && stored.linkGroup == linkGroup && stored.attributes == attributes;
}

uint64_t BackupRun::NextBackupDate() {
    const platform::FileTime now = platform::LocalFileTimeNow();
    latestBackupDate_ = std::max<uint64_t>(now, latestBackupDate_ + 1);
    return latestBackupDate_;
}

bool BackupRun::WriteExtraEntry(const std::string& path, const std::string& file, std::string&& fullPath,
                                const platform::FileInfo& entry, uint64_t backupDate,
                                const std::vector<DataRange>* ranges, ReadAttributes* attributes) {
    ExtraEntry extra;
    extra.fullPath = std::move(fullPath);
    bool needed = ranges != nullptr || ListingNeedsEntry(entry) || !extra.fullPath.empty();
    if (entry.local && attributes) {
        if (const int error = attributes->error; error != 0)
            Log("Problem reading the extended attributes of %s (%u, %s)", path.c_str(), static_cast<unsigned>(error),
                platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        for (auto& [name, value] : attributes->list) extra.attributes.push_back({std::move(name), std::move(value)});
        needed = needed || !extra.attributes.empty();
    }
    if (!needed) return true;
    extra.file = file;
    extra.stamp = backupDate;
    if (entry.local) {
        extra.owner = static_cast<int32_t>(entry.owner);
        extra.group = static_cast<int32_t>(entry.group);
        extra.ownerName = platform::UserNameOf(entry.owner);
        extra.groupName = platform::GroupNameOf(entry.group);
        extra.type = TypeOf(entry.special);
        if (entry.type == platform::EntryType::Special) extra.device = entry.specialDevice;
        if (entry.type != platform::EntryType::Directory && entry.links > 1)
            extra.linkGroup = LinkGroupOf(entry.device, entry.inode);
        extra.changeDate = entry.changeTime;
    }
    if (ranges) {
        extra.sparse = true;
        extra.dataRanges = *ranges;
    }
    // Without it every later row would lose what it keeps.
    if (!extra_.IsDBOpen() && !OpenExtraTable(true)) {
        StopRunFor("the extra table cannot be opened");
        return false;
    }
    if (InsertExtraEntry(extra_, extra)) {
        // A later source may come to the same path in this run.
        runChangeDatesToFold_.emplace_back(EntryKey(file, backupDate), extra.changeDate);
        return true;
    }
    Log("Problem inserting the extra entry for %s (%s)", path.c_str(), extra_.GetErrMsg());
    StopRun("the extra table cannot be written (" + std::string(extra_.GetErrMsg()) + ")");
    return false;
}

int BackupRun::ReadAttributesOf(const platform::DirectoryHandle* directory, const std::string& name,
                                std::vector<std::pair<std::string, std::string>>& list) {
    list.clear();
    if (!directory) return EBADF;
    return platform::ReadExtendedAttributesAt(*directory, name, list);
}

// Only a file whose blocks in use fall short of its size is looked at:
// the others cannot have holes.
bool BackupRun::SparseRangesOf(platform::File& file, const platform::FileInfo& entry,
                               std::vector<DataRange>& ranges) const {
    if (!entry.local || entry.type != platform::EntryType::File || entry.allocatedBytes >= entry.size) return false;
    std::vector<std::pair<uint64_t, uint64_t>> found;
    if (file.DataRanges(entry.size, found) != 0) return false;
    uint64_t total = 0;
    ranges.clear();
    for (const auto& [offset, length] : found) {
        ranges.push_back({offset, length});
        total += length;
    }
    return total < entry.size;
}

// The data ranges alone go into the stream; the holes are neither read nor
// stored. A file cut short while read keeps the ranges that were read.
bool BackupRun::StoreRangesNow(const std::string& path, platform::File& file, const platform::FileInfo& entry,
                               bool compress, const std::vector<DataRange>& ranges, ReadAttributes& attributes) {
    uint64_t total = 0;
    for (const DataRange& range : ranges) total += range.length;
    if (!MakeRoomInBlobFile(path, entry, DeflatedSizeBound(total))) return false;
    if (!BuffersReady()) return false;
    RangesFile reader(file, ranges);
    StoredChain stored;
    if (!WriteBlobRecord(path, reader, compress, total, stored)) return false;
    platform::FileInfo row = entry;
    std::vector<DataRange> kept = ranges;
    if (stored.nativeBytes < total) {
        kept = RangesHolding(ranges, stored.nativeBytes);
        row.size = kept.empty() ? 0 : kept.back().offset + kept.back().length;
    }
    if (!InsertCatalogRow(path, row, kStoredZlib | kStoredDataRangesOnly, stored, &kept, &attributes)) return false;
    AddStoredTotals(stored);
    return true;
}

// A FIFO, socket or device node is a row like an empty file, so that a
// reader without the extension restores an empty file; its entry says what
// it is.
bool BackupRun::StoreSpecialNow(const std::string& path, const platform::DirectoryHandle& directory,
                                const platform::FileInfo& entry) {
    static const unsigned char kEmptyStream[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    if (!MakeRoomInBlobFile(path, entry, sizeof kEmptyStream)) return false;
    const BlobProducer produce = [&](const PieceSink& sink, uint64_t& storedBytes, uint64_t& nativeBytes,
                                     int& readError) {
        storedBytes = sizeof kEmptyStream;
        nativeBytes = 0;
        readError = 0;
        return sink(kEmptyStream, sizeof kEmptyStream) ? PieceResult::Stored : PieceResult::SinkFailed;
    };
    StoredChain stored;
    if (!WriteBlobRecord(path, produce, 0, stored)) return false;
    platform::FileInfo row = entry;
    row.size = 0;
    ReadAttributes attributes;
    if (entry.local) attributes.error = ReadAttributesOf(&directory, entry.name, attributes.list);
    if (!InsertCatalogRow(path, row, kStoredZlib, stored, nullptr, &attributes)) return false;
    AddStoredTotals(stored);
    return true;
}
