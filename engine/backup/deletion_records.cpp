// What a run records in the extra table besides metadata. Its own entry,
// when it changed the set: when it began and ended and what it stored, for
// the list of runs.
// Deletions found by the walk: once a directory was listed whole, every path
// stored below it before whose name the listing no longer holds (and every
// path below such a name) gets a deletion entry in the extra table, unless
// its newest row is already recorded gone. A directory that could not be
// listed, or only in part, records nothing: what it holds is unknown.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/backup/backup_run.h"
#include "engine/backup/rows_below.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/deletion_entries.h"
#include "engine/set/marked_path.h"
#include "frame/text_utils.h"
#include "platform/stored_path.h"

bool BackupRun::ExtraTableReady() {
    if (extra_.IsDBOpen()) return true;
    if (extraUnavailable_) return false;
    if (OpenExtraTable(true)) return true;
    extraUnavailable_ = true;
    Log("Problem opening the extra table %s; deletions are not recorded",
        ExtraPathOf(backupDirectory_, jobName_).c_str());
    return false;
}

void BackupRun::RecordDeletionsIn(const std::string& directory, const std::vector<platform::FileInfo>& entries) {
    if (stopped_ || stopRequested_) return;
    // The walk's own join, whatever it makes of a root's trailing separator.
    std::string prefix = JoinStoredPath(directory, "x");
    prefix.pop_back();
    // Every row below the directory is of a path the walk looked up (the
    // unchanged test's cursor went through them all): none is gone, and
    // the scan is left out.
    if (catalogCursor_.PassedWholly(prefix)) return;
    // The paths gone, each with its newest "BackupDate", in key order.
    std::vector<std::pair<std::string, uint64_t>> gone;
    std::unordered_map<std::string, size_t> goneAt;
    catalogCursor_.Reset();  // the scan moves the catalog's position
    RowsBelowVisitor visitor;
    visitor.gone = [&](const CatalogEntry& row, const std::string& file) {
        const uint64_t backupDate = row.backupDate;  // the row is packed: no reference to it
        const auto [at, added] = goneAt.emplace(file, gone.size());
        if (added) gone.emplace_back(file, backupDate);
        else gone[at->second].second = std::max(gone[at->second].second, backupDate);
    };
    if (!ScanRowsBelow(catalog_, prefix, entries, visitor)) return StopOnDamagedCatalog(prefix);
    if (gone.empty() || !ExtraTableReady()) return;

    platform::FileTime stamp = 0;
    platform::FileTimeFromSystemTime(platform::GetLocalTime(), stamp);
    const platform::FileTime stampUtc = platform::LocalFileTimeToUtc(stamp);
    DeletionLookup lookup(extra_);
    std::vector<Deletion> deletions;
    for (const auto& [file, latest] : gone) {
        if (!lookup.Find(file, deletions)) {
            Log("Problem reading the extra table (%s); deletions are not recorded", extra_.GetErrMsg());
            return;
        }
        if (DeletedSince(deletions, latest)) continue;
        if (!InsertExtraEntry(extra_, DeletionEntry(file, stamp, stampUtc))) {
            Log("Problem recording the deletion of %s (%s)", file.c_str(), extra_.GetErrMsg());
            return;
        }
        ++deletionsRecorded_;
        if (deletionsRead_) runDeletions_[file] = stamp;
    }
}

void BackupRun::RecordRun() {
    // A run that changed nothing has nothing to compare, and writes nothing:
    // a run that stores nothing syncs nothing.
    if (catalog_.GetRecordNum() == catalogRowsAtStart_ && deletionsRecorded_ == 0) return;
    if (!ExtraTableReady()) return;
    platform::FileTime ended = 0;
    platform::FileTimeFromSystemTime(platform::GetLocalTime(), ended);
    const ::RunTotals totals{runTotals_.files, runTotals_.nativeBytes, runTotals_.storedBytes};
    if (!InsertExtraEntry(extra_, RunEntry(runStarted_, platform::LocalFileTimeToUtc(ended), totals)))
        Log("Problem recording the run in the extra table (%s)", extra_.GetErrMsg());
}

bool BackupRun::RecordedGoneSince(const std::string& path, uint64_t backupDate) {
    if (!deletionsRead_) {
        deletionsRead_ = true;
        std::string extraPath;
        if (!ExtraPathBesideCatalog(CatalogPathOf(backupDirectory_, jobName_), extraPath) ||
            !platform::PathExists(extraPath) || !ExtraTableReady())
            return false;
        for (bool more = extra_.GetFirst(0); more; more = extra_.GetNext(0)) {
            char file[kMaxStoredPath + 1] = {};
            int32_t kind = 0;
            uint64_t stamp = 0;
            if (!extra_.GetField(file, kExtraFileField) || !extra_.GetField(&kind, kExtraKindField) ||
                !extra_.GetField(&stamp, kExtraStampField))
                break;
            if (kind != static_cast<int32_t>(ExtraKind::Deletion)) continue;
            uint64_t& latest = runDeletions_[std::string(file, strnlen(file, sizeof file))];
            latest = std::max(latest, stamp);
        }
    }
    for (const auto* deletions : {&runDeletions_, &latestDeletions_}) {
        const auto found = deletions->find(path);
        if (found != deletions->end() && found->second > backupDate) return true;
    }
    return false;
}
