/*
 * Builds the entries that record deletions and runs, judges from a path's deletions whether it was
 * gone, and finds those deletions in an extra table. DeletionReader opens the table beside a
 * catalog and passes questions on to a DeletionLookup, which walks key 0 with a cursor. Its Find
 * gathers the entries of one key in `group_` and leaves `here_` on the first entry past them,
 * where the next call starts. MetadataOf answers from that group alone, so Find has to be asked
 * about the same path first.
 */
#include "engine/set/deletion_entries.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "engine/set/backup_set_names.h"
#include "platform/file_system.h"
#include "recordstore/cmydb.h"

namespace {

constexpr int kFileWidth = 260;
constexpr int kChangeDateField = 8;
// Stepping over more entries than this costs more than a search.
constexpr int kMaxSteps = 32;

}  // namespace

ExtraEntry DeletionEntry(const std::string& file, uint64_t stamp, uint64_t stampUtc) {
    ExtraEntry entry;
    entry.file = file;
    entry.stamp = stamp;
    entry.kind = ExtraKind::Deletion;
    entry.changeDate = stampUtc;
    return entry;
}

ExtraEntry RunEntry(uint64_t started, uint64_t endedUtc, const RunTotals& totals) {
    ExtraEntry entry;
    entry.stamp = started;
    entry.kind = ExtraKind::Run;
    entry.changeDate = endedUtc;
    // The totals travel in fields that mean something else in a metadata entry, so `kind` has to
    // be checked before these are read.
    entry.owner = totals.files;
    entry.device = totals.nativeBytes;
    entry.linkGroup = totals.storedBytes;
    return entry;
}

bool DeletedAsOf(const std::vector<Deletion>& deletions, uint64_t backupDate, uint64_t cutOffUtc) {
    return std::any_of(deletions.begin(), deletions.end(), [&](const Deletion& deletion) {
        // Each comparison stays on one clock: `stamp` is local like the backup date, `changeDate`
        // is UTC like the cut-off. With a backup at 100 and a deletion at stamp 150 and changeDate
        // 250, a cut-off of 300 gives true and one of 200 gives false.
        return deletion.stamp > backupDate && deletion.changeDate <= cutOffUtc;
    });
}

bool DeletedSince(const std::vector<Deletion>& deletions, uint64_t latestBackupDate) {
    return std::any_of(deletions.begin(), deletions.end(),
                       [&](const Deletion& deletion) { return deletion.stamp > latestBackupDate; });
}

// Asks the table's own key comparison, so that the result agrees with the index order, in which
// case does not count. Texts are cut to 259 bytes, which leaves a closing zero in each buffer.
int DeletionLookup::Compare(const std::string& a, const std::string& b) const {
    char left[kFileWidth] = {}, right[kFileWidth] = {};
    std::memcpy(left, a.data(), std::min<size_t>(a.size(), kFileWidth - 1));
    std::memcpy(right, b.data(), std::min<size_t>(b.size(), kFileWidth - 1));
    return extra_.CompareKeyValues(0, left, right);
}

bool DeletionLookup::ReadHere() {
    char file[kFileWidth] = {};
    int32_t kind = 0;
    here_ = Entry{};
    if (!extra_.GetField(file, kExtraFileField) || !extra_.GetField(&kind, kExtraKindField) ||
        !extra_.GetField(&here_.deletion.stamp, kExtraStampField) ||
        !extra_.GetField(&here_.deletion.changeDate, kChangeDateField))
        return false;
    here_.file.assign(file, strnlen(file, sizeof file));
    // Entries of other kinds keep their place in the order but delete nothing.
    if (kind != static_cast<int32_t>(ExtraKind::Deletion)) here_.deletion = Deletion{};
    if (keepMetadata_ && kind == static_cast<int32_t>(ExtraKind::Metadata)) {
        // A damaged entry is this row's problem, not the deletions': the
        // caller's search of it reports what is wrong.
        auto entry = std::make_shared<ExtraEntry>();
        std::string error;
        try {
            if (ReadExtraEntry(extra_, *entry, error)) here_.metadata = std::move(entry);
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the entry, so it must not mark the entry
            // unreadable.
            throw;
        } catch (const std::exception&) {
        }
        here_.unreadable = !here_.metadata;
    }
    return true;
}

MetadataFound DeletionLookup::MetadataOf(const std::string& file, uint64_t backupDate,
                                         std::shared_ptr<const ExtraEntry>& entry) const {
    entry.reset();
    // A changed record count means the table was written since Find gathered the group, so the
    // group may no longer be complete.
    if (!keepMetadata_ || !placed_ || records_ != extra_.GetRecordNum() || groupKey_.empty() ||
        Compare(file, groupKey_) != 0)
        return MetadataFound::Unknown;
    // The first entry of the path and version in the order written, as a
    // search finds it; an unreadable one before it leaves the answer open.
    for (const Entry& held : group_) {
        if (held.unreadable) return MetadataFound::Unknown;
        if (held.metadata && held.file == file && held.metadata->stamp == backupDate) {
            entry = held.metadata;
            return MetadataFound::Entry;
        }
    }
    return MetadataFound::None;
}

bool DeletionLookup::Search(const char* key) {
    // Cleared first, so that a failed search leaves no position for the next Find to step on from.
    placed_ = false;
    records_ = extra_.GetRecordNum();
    atEnd_ = !extra_.GetGreaterEqual(0, key);
    if (atEnd_) {
        if (extra_.LastMoveDamaged()) return false;
    } else if (!ReadHere()) {
        return false;
    }
    placed_ = true;
    return true;
}

bool DeletionLookup::Find(const std::string& file, std::vector<Deletion>& out) {
    out.clear();
    if (placed_ && records_ == extra_.GetRecordNum() && !groupKey_.empty() && Compare(file, groupKey_) == 0) {
        // Paths that differ only in case share a key: "A.txt" and "a.txt" sit in one group, and
        // the exact text tells them apart. A stamp of 0 marks an entry that is not a deletion.
        for (const Entry& entry : group_)
            if (entry.file == file && entry.deletion.stamp != 0) out.push_back(entry.deletion);
        return true;
    }
    char key[kFileWidth] = {};
    std::memcpy(key, file.data(), std::min<size_t>(file.size(), kFileWidth - 1));
    // The cursor only moves forward, so stepping serves a path that sorts after the last one; an
    // earlier path needs a search. So does one still not reached after 32 steps.
    bool usable = placed_ && records_ == extra_.GetRecordNum() && (groupKey_.empty() || Compare(file, groupKey_) > 0);
    for (int steps = 0; usable && !atEnd_ && Compare(here_.file, file) < 0; ++steps) {
        if (steps == kMaxSteps) {
            usable = false;
            break;
        }
        atEnd_ = !extra_.GetNext(0);
        if (atEnd_ && extra_.LastMoveDamaged()) return placed_ = false, false;
        if (!atEnd_ && !ReadHere()) return placed_ = false, false;
    }
    if (!usable && !Search(key)) return false;
    groupKey_ = file;
    group_.clear();
    while (!atEnd_ && Compare(here_.file, file) == 0) {
        if (here_.deletion.stamp != 0 || here_.metadata || here_.unreadable) group_.push_back(here_);
        atEnd_ = !extra_.GetNext(0);
        if (atEnd_ && extra_.LastMoveDamaged()) return placed_ = false, false;
        if (!atEnd_ && !ReadHere()) return placed_ = false, false;
    }
    for (const Entry& entry : group_)
        if (entry.file == file && entry.deletion.stamp != 0) out.push_back(entry.deletion);
    return true;
}

DeletionReader::DeletionReader() = default;
DeletionReader::~DeletionReader() = default;

bool DeletionReader::Open(const std::string& catalogPath) {
    // The lookup refers to the table, so it has to go before the table does.
    lookup_.reset();
    table_.reset();
    failed_ = false;
    error_.clear();
    std::string path;
    if (!ExtraPathBesideCatalog(catalogPath, path) || !platform::PathExists(path)) return true;
    table_ = std::make_unique<CMyDB>();
    if (!table_->OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ) || !HasExtraLayout(*table_)) {
        error_ = table_->IsDBOpen() ? "the table is not an extra table" : table_->GetErrMsg();
        table_.reset();
        failed_ = true;
        return false;
    }
    lookup_ = std::make_unique<DeletionLookup>(*table_);
    lookup_->KeepMetadata(keepMetadata_);
    return true;
}

MetadataFound DeletionReader::MetadataOf(const std::string& file, uint64_t backupDate,
                                         std::shared_ptr<const ExtraEntry>& entry) const {
    entry.reset();
    if (!lookup_ || failed_) return MetadataFound::Unknown;
    return lookup_->MetadataOf(file, backupDate, entry);
}

std::vector<Deletion> DeletionReader::Find(const std::string& file) {
    std::vector<Deletion> found;
    if (!lookup_ || failed_) return found;
    try {
        if (lookup_->Find(file, found)) return found;
        error_ = table_->GetErrMsg();
    } catch (const std::exception& failure) {
        error_ = failure.what();
    }
    // The failure sticks until the next Open. An empty result alone cannot be told from a path
    // without deletions, so callers have to ask Failed() too.
    failed_ = true;
    found.clear();
    return found;
}
