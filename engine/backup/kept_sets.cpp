/*
 * Keeps a job's earlier full sets by renaming set files between directories: the current set goes
 * to "backup", and the copy there goes to a dated directory. FinishStoppedRotation comes first in
 * a run, RotateBeforeFull before a full and PruneAfterFull after it has finished. No record of a
 * move is kept; how far it got is read from which directory holds the catalog and which the other
 * files. MoveSet therefore keeps a strict order and syncs directories between steps, and
 * StoppedMove relies on that order. File lists are taken by job name, so other jobs' sets in the
 * same directories stay untouched.
 */
#include "engine/backup/kept_sets.h"

#include <algorithm>
#include <cstdio>

#include "engine/set/backup_set_names.h"
#include "engine/set/kept_set_list.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "platform/system_error.h"
#include "platform/table_journal.h"

namespace {

constexpr char kDatedPrefix[] = "backup.";  // see IsKeptSetDirectoryName

}  // namespace

KeptSets::KeptSets(std::string backupDirectory, std::string jobName, LogFunction log)
    : backupDirectory_(std::move(backupDirectory)), jobName_(std::move(jobName)), log_(log) {}

bool KeptSets::MoveSetFile(const std::string& from, const std::string& to) {
    if (const int error = platform::RenameFile(from, to); error != 0) {
        if (log_)
            log_("Problem moving %s to %s (%u, %s)", from.c_str(), to.c_str(), error,
                 platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return false;
    }
    return true;
}

// Serves a fresh move and the finishing of a stopped one, where the catalog is already gone from
// `from` and its step is skipped. A catalog that cannot move ends the call with nothing moved;
// after that, one file's failure does not hold back the others and shows in the result.
bool KeptSets::MoveSet(const std::string& from, const std::string& to) {
    bool moved = true;
    const std::string catalog = CatalogPathOf(from, jobName_);
    if (platform::PathExists(catalog)) {
        moved = MoveSetFile(catalog, CatalogPathOf(to, jobName_));
        if (!moved) return false;
        // The catalog's move must be on disk before the first table follows. Otherwise a power cut
        // could leave tables in `to` and the catalog in `from`, which StoppedMove does not take
        // for a move to finish.
        platform::SyncDirectory(to);
        platform::SyncDirectory(from);
    }
    for (const std::string& name : SetFilesIn(from, jobName_)) {
        const std::string source = JoinStoredPath(from, name), target = JoinStoredPath(to, name);
        // The call stands before `&& moved`, so that it is still made after an earlier failure.
        moved = MoveSetFile(source, target) && moved;
    }
    // Journals follow their tables, also those a stopped move left behind.
    for (const std::string& name : SetFilesIn(to, jobName_)) {
        const std::string left = platform::JournalPathOf(JoinStoredPath(from, name));
        // A journal moves only once its table has left `from`, so the two are not parted when the
        // table's own move failed. One already at the target is not overwritten.
        if (platform::PathExists(left) && !platform::PathExists(JoinStoredPath(from, name)) &&
            !platform::PathExists(platform::JournalPathOf(JoinStoredPath(to, name))))
            moved = MoveSetFile(left, platform::JournalPathOf(JoinStoredPath(to, name))) && moved;
    }
    // The moves reach the disk before a new catalog takes the old one's name.
    platform::SyncDirectory(to);
    platform::SyncDirectory(from);
    return moved;
}

bool KeptSets::StoppedMove(const std::string& from, const std::string& to) const {
    // An empty `to` means there is no dated directory. A catalog still in `from` means the move
    // never began, or that a newer set lives there.
    if (to.empty() || platform::PathExists(CatalogPathOf(from, jobName_)) ||
        !platform::PathExists(CatalogPathOf(to, jobName_)))
        return false;
    const std::vector<std::string> left = SetFilesIn(from, jobName_);
    // A name present on both sides points to two sets, and finishing the move would put one file
    // over the other.
    for (const std::string& name : left)
        if (platform::PathExists(JoinStoredPath(to, name))) return false;
    return !left.empty();
}

// Leaves the directory itself in place, since other jobs may keep sets in it.
void KeptSets::RemoveSetFiles(const std::string& directory) {
    // The catalog first: what is left is then no set, only files to remove.
    platform::RemoveFile(CatalogPathOf(directory, jobName_));
    // The catalog's removal reaches the disk before any table goes, so a power cut cannot bring
    // back a catalog whose tables are missing.
    platform::SyncDirectory(directory);
    for (const std::string& name : SetFilesIn(directory, jobName_)) {
        const std::string path = JoinStoredPath(directory, name);
        // The journal goes last, so that a table never stands without it.
        platform::RemoveFile(path);
        platform::RemoveFile(platform::JournalPathOf(path));
    }
    platform::SyncDirectory(directory);
}

uint64_t KeptSets::SetBytesIn(const std::string& directory) const {
    uint64_t bytes = 0;
    for (const std::string& name : SetFilesIn(directory, jobName_)) {
        platform::FileInfo info;
        if (platform::GetFileInfo(JoinStoredPath(directory, name), info) == 0) bytes += info.size;
    }
    return bytes;
}

// Takes the stamp from the catalog's last write, so it must be called while the catalog still lies
// in `copy`, before MoveSet.
std::string KeptSets::DatedDirectoryFor(const std::string& copy) const {
    platform::FileInfo info;
    platform::FileTime written = 0;
    if (platform::GetFileInfo(CatalogPathOf(copy, jobName_), info) == 0) written = info.lastWriteTime;
    const platform::SystemTime at = platform::SystemTimeFromFileTime(platform::UtcFileTimeToLocal(written));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", at.year, at.month, at.day, at.hour,
                  at.minute, at.second);
    std::string name = JoinStoredPath(backupDirectory_, kDatedPrefix + std::string(stamp));
    // A copy of the same second (another job's, or a clock set back) keeps
    // its own directory when it already holds this job's set.
    for (int counter = 2; !SetFilesIn(name, jobName_).empty(); ++counter) {
        // The second name tried ends in "-002". The zeros matter because NewestDatedDirectory
        // compares names as text: "-010" then comes after "-009", and the bare name before both.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d", counter);  // sorts as a number
        name = JoinStoredPath(backupDirectory_, kDatedPrefix + std::string(stamp) + suffix);
    }
    return name;
}

bool KeptSets::FinishStoppedRotation() {
    const std::string newest = RotationDirectoryOf(backupDirectory_);
    bool finished = false;
    // The order is that of RotateBeforeFull: first the copy on its way out of "backup", then the
    // current set on its way in.
    if (const std::string dated = NewestDatedDirectory(); StoppedMove(newest, dated)) {
        if (log_) log_("Finishing the move of a kept set to %s", dated.c_str());
        // The result is not used: true from this method means that a stopped move was found, not
        // that each file arrived.
        MoveSet(newest, dated);
        finished = true;
    }
    if (StoppedMove(backupDirectory_, newest)) {
        if (log_) log_("Finishing the move of the last set to %s", newest.c_str());
        MoveSet(backupDirectory_, newest);
        finished = true;
    }
    return finished;
}

void KeptSets::RotateBeforeFull() {
    const std::string newest = RotationDirectoryOf(backupDirectory_);
    platform::MakeDirectory(newest, platform::kPrivateDirectoryMode);  // it usually exists already
    platform::SyncDirectory(backupDirectory_);
    // "backup" has to be empty of this job's files before the current set comes in, because the
    // sets share file names and a rename could replace the older copy.
    if (!SetFilesIn(newest, jobName_).empty()) {
        const std::string dated = DatedDirectoryFor(newest);
        platform::MakeDirectory(dated, platform::kPrivateDirectoryMode);
        platform::SyncDirectory(backupDirectory_);
        // A copy that cannot move aside stays; the current set then cannot
        // take its place, and the full goes on in the current set.
        if (!MoveSet(newest, dated)) return;
    }
    if (!SetFilesIn(backupDirectory_, jobName_).empty()) MoveSet(backupDirectory_, newest);
}

std::vector<std::string> KeptSets::DatedNames() const { return DatedKeptSetNames(backupDirectory_); }

std::string KeptSets::NewestDatedDirectory() const {
    const std::vector<std::string> dated = DatedNames();
    if (dated.empty()) return "";
    // The stamp runs from year to second with fixed widths, so the greatest text is the latest
    // time.
    return JoinStoredPath(backupDirectory_, *std::max_element(dated.begin(), dated.end()));
}

std::vector<std::string> KeptSets::CopyDirectories() const {
    return KeptSetDirectories(backupDirectory_, jobName_);
}

void KeptSets::PruneAfterFull(const Retention& retention) {
    const std::vector<std::string> copies = CopyDirectories();
    // The current set takes one place: 3 leaves two copies, 1 leaves none. The lower bound of 1
    // keeps 0 or a negative number from wrapping into a huge size_t.
    const size_t kept = static_cast<size_t>(std::max(retention.keepFullSets, 1) - 1);
    uint64_t history = 0;
    bool overSpace = false;  // once one copy does not fit, no older one stays
    for (size_t i = 0; i < copies.size(); ++i) {
        const uint64_t bytes = SetBytesIn(copies[i]);
        const bool overCount = i >= kept;
        // With a bound of 100 and copies of 60, 50 and 10 bytes, newest first, the 60 stay, the 50
        // would make 110 and go, and the 10 go as well although they would fit. This keeps the
        // history free of gaps.
        overSpace = overSpace || (retention.keepHistoryBytes > 0 && history + bytes > retention.keepHistoryBytes);
        if (!overCount && !overSpace) {
            history += bytes;
            continue;
        }
        if (log_)
            log_("Removing the full set of job '%s' kept in %s (%s)", jobName_.c_str(), copies[i].c_str(),
                 overCount ? "more full sets than the job keeps" : "the history would exceed its space");
        RemoveSetFiles(copies[i]);
    }
}
