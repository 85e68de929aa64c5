// The backup run: schedule decision, lock, sources and the directory walk.
#include <algorithm>
#include <cerrno>
#include <exception>

#include "engine/backup/backup_run.h"
#include "engine/set/backup_set_names.h"
#include "engine/backup/catalog_readers.h"
#include "engine/backup/directory_prefetch.h"
#include "engine/backup/kept_sets.h"
#include "platform/directory_handle.h"
#include "platform/ini_file.h"
#include "platform/mount_points.h"
#include "platform/program_paths.h"
#include "platform/share_connection.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"
#include "platform/table_file.h"

namespace {

unsigned long long U64(uint64_t value) { return static_cast<unsigned long long>(value); }

// Listings made ahead of the walk, per listing thread, and at most: each
// holds its directory open until the walk takes it (the prefetch keeps up
// to twice as many), which must stay well within the usual limit of 1024
// open files.
constexpr size_t kListingsPerThread = 16;
constexpr size_t kMostListingsAhead = 128;
// Listing threads at most. Measured on an unchanged run over /usr/include and
// /usr/share (67,000 files in 5,400 directories) on 15 cores: with one
// thread the walk found all but 3% of its listings ready, with four all but
// a handful, and 15 were no faster quiet and slower with every core busy
// (1.3 to 2.0 s against 1.2 to 1.4 s).
constexpr size_t kListingThreads = 4;

Compression CompressionOf(const SettingsFile& settings) {
    Compression compression;
    compression.codec = settings.compressWithZstd ? Codec::Zstd : Codec::Zlib;
    const int highest = settings.compressWithZstd ? 19 : 9;
    const int level = settings.compressionLevel;
    compression.level = level >= 1 && level <= highest ? level
                        : settings.compressWithZstd  ? kDefaultZstdLevel
                                                     : kDefaultZlibLevel;
    return compression;
}

}  // namespace

void BackupRun::LoadJobSettings() {
    settings_.currentJobNumber = jobNumber_;
    settings_.LoadDrives();
    settings_.LoadSchedule();
    settings_.LoadSelections();
    skipDotNames_ = settings_.skipDotNames;
    LoadExcludes();
}

bool BackupRun::RunJob() {
    LoadJobSettings();
    compression_ = CompressionOf(settings_);
    runFailed_ = false;
    alreadyRunning_ = false;
    backupKind_ = kindOverride_ != BACKUP_NONE ? kindOverride_ : settings_.DecideBackupKind();
    if (backupKind_ == BACKUP_NONE) return false;
    if (!LockJob()) {
        runFailed_ = true;
        return false;
    }
    if (lockedHook_ && !lockedHook_(backupKind_)) {
        runLock_.reset();
        return false;
    }
    stopped_ = false;
    stopRequested_ = false;
    listingTestsEnded_ = false;
    statusBegun_ = false;
    stopReason_.clear();
    failureReason_.clear();
    setDamage_.clear();
    try {
        if (!OpenBackupSet()) {
            runFailed_ = true;
            CloseStores();
            // A damaged set stops every run until it is salvaged: the status
            // file says so, for the window to tell; so does a set that cannot
            // be opened at all.
            if (!setDamage_.empty()) Log("Job '%s' stopped: the backup set is damaged", jobName_.c_str());
            if (failureReason_.empty()) failureReason_ = "the backup set cannot be opened (see the log)";
            BeginStatus();
            EndStatus(kRunFailed);
            return false;
        }
        runTotals_ = StoreTotals{};
        setWritten_ = false;
        checkpointRunTotals_ = StoreTotals{};
        checkpointSourceIndex_ = static_cast<size_t>(-1);
        Log("Job '%s' starting", jobName_.c_str());
        BeginStatus();
        lastCheckpoint_ = std::chrono::steady_clock::now();
        filesSinceCheckpoint_ = 0;
        pipeline_ = std::make_unique<StorePipeline>(WorkerPool::ConfiguredThreads(), compression_);
        platform::FileTimeFromSystemTime(platform::GetLocalTime(), runStarted_);
        catalogRowsAtStart_ = catalog_.GetRecordNum();
        BackupAllSources();
        if (!stopped_) RecordRun();
        if (!stopped_) Checkpoint();
    } catch (const platform::TableFileError& failure) {
        // The record store throws when its file cannot be read or written.
        if (failure.code() == ENOSPC)
            Log("The disk of the backup set is full (%s); the run stops, and the set keeps what the last "
                "checkpoint stored", failure.what());
        else
            Log("Problem writing the backup set (%s)", failure.what());
        if (failureReason_.empty())
            failureReason_ = failure.code() == ENOSPC ? "the disk of the backup set is full"
                                                      : std::string("the backup set cannot be written (") +
                                                            failure.what() + ")";
        // No file handle left: named in the run's last line, as anywhere.
        if ((failure.code() == EMFILE || failure.code() == ENFILE) && stopReason_.empty())
            stopReason_ = failure.code() == EMFILE ? "too many open files" : "too many open files in the system";
        DiscardStores();
    } catch (const std::exception& failure) {
        // Out of memory, a failed worker or a store failure anywhere: what
        // was being stored is in no known state, so the set goes back to its
        // last checkpoint.
        if (stopReason_.empty()) stopReason_ = FailureText(std::current_exception());
        Log("Problem writing the backup set (%s)", failure.what());
        DiscardStores();
    }
    if (pipeline_) pipeline_->DropAll();
    pipeline_.reset();
    if (stopped_ || compressionFailed_) runFailed_ = true;
    // What the tables' closes removed; a run that stored nothing changed no
    // name, and a sync would only wait for what other programs wrote.
    if (setWritten_) platform::SyncDirectory(backupDirectory_);
    // Older full sets go only once the new one is whole on disk.
    if (backupKind_ == BACKUP_FULL && !runFailed_ && !stopRequested_) PruneKeptSets();
    if (stopped_ && !stopReason_.empty())
        Log("Job '%s' stopped: %s", jobName_.c_str(), stopReason_.c_str());
    else
        Log(stopped_         ? "Job '%s' stopped"
            : stopRequested_ ? "Job '%s' stopped by the user"
                             : "Job '%s' finished",
            jobName_.c_str());
    Log("%d Files, %I64u bytes (native), %I64u bytes (compressed)", runTotals_.files,
        U64(runTotals_.nativeBytes), U64(runTotals_.storedBytes));
    if (const uint64_t leftOut = runStatus_.LeftOut(); leftOut > 0)
        Log("Left out %I64u item%s it was asked to back up: %s%s", U64(leftOut), leftOut == 1 ? "" : "s",
            runStatus_.leftOutText.c_str(), leftOut > kLeftOutTextItems ? "; ..." : "");
    EndStatus(stopped_ ? kRunFailed : stopRequested_ ? kRunStopped : kRunFinished);
    return true;
}

void BackupRun::PruneKeptSets() {
    // A job that never asked for copies leaves alone what lies in backup/.
    if (settings_.keepFullSets == 0 && !settings_.schedule.makeBackupOfLastFull) return;
    Retention retention;
    retention.keepFullSets = settings_.FullSetsKept();
    retention.keepHistoryBytes = settings_.keepHistoryGB << 30;
    KeptSets(backupDirectory_, jobName_, log_).PruneAfterFull(retention);
}

// An advisory lock on a file beside the catalog; the system drops it when
// the process ends, however it ends.
bool BackupRun::LockJob() {
    const std::string path = LockPathOf(backupDirectory_, jobName_);
    int error = 0;
    runLock_ = platform::OpenFile(path, platform::kOpenRead | platform::kOpenWrite |
                                            platform::kOpenCreate | platform::kOpenNoFollow,
                                  error, platform::kPrivateFileMode);
    if (!runLock_) {
        Log("Problem opening lock file %s (%u, %s)", path.c_str(), static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return false;
    }
    if (!runLock_->TryLock(true)) {
        const int lockError = runLock_->Error();
        runLock_.reset();
        if (lockError == EWOULDBLOCK) {
            alreadyRunning_ = true;
            Log("Job '%s' is already running", jobName_.c_str());
        } else {
            Log("Problem locking %s (%u, %s)", path.c_str(), static_cast<unsigned>(lockError),
                platform::ErrorMessage(static_cast<uint32_t>(lockError)).c_str());
        }
        return false;
    }
    return true;
}

void BackupRun::BackupAllSources() {
    for (size_t i = 0; i < sources_.size() && !stopped_ && !stopRequested_; ++i) BackupSourceAt(i);
}

void BackupRun::BackupSourceAt(size_t index) {
    currentSource_ = sources_[index];
    currentSourceIndex_ = index;
    BackupSource& source = currentSource_;
    // Stored paths with empty, "." or ".." components could never be
    // restored: such a source is walked by its plain path, or not at all.
    if (std::string plain; !platform::NormalizeRelativePath(source.relativePath, plain)) {
        const std::string path = JoinStoredPath(source.sharePath, source.relativePath);
        Log("Skipped %s: its path has a '..' component", path.c_str());
        LeaveOut(LeftOutKind::Selection, path + " (a '..' component)");
        return;
    } else if (plain != source.relativePath) {
        Log("Backup of %s goes by its plain path %s", JoinStoredPath(source.sharePath, source.relativePath).c_str(),
            JoinStoredPath(source.sharePath, plain).c_str());
        source.relativePath = plain;
    }
    const bool connect = !source.user.empty();
    if (connect) {
        const int error = platform::ConnectShare(source.sharePath, source.user, source.password);
        if (error != 0) {
            systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
            Log("Problem connecting to %s (%u, %s)", source.sharePath.c_str(),
                static_cast<unsigned>(error), systemMessage_.c_str());
            LeaveOut(LeftOutKind::Share, WithError(source.sharePath, error));
            return;
        }
    }
    const std::string directory = JoinStoredPath(source.sharePath, source.relativePath);
    sourceRoot_ = directory;
    if (!preview_) Log("Backup: %s", directory.c_str());
    runStatus_.source = directory;
    ReportStatus(false);
    sourceTotals_ = StoreTotals{};
    {
        // The walk's own log lines keep their place among the files it stores.
        struct Walking {
            bool& flag;
            ~Walking() { flag = false; }
        } walking{walking_};
        walking_ = true;
        WalkSource(directory);
        CommitAll();
    }
    if (!preview_)
        Log("%d Files, %I64u bytes (native), %I64u bytes (compressed)", sourceTotals_.files,
            U64(sourceTotals_.nativeBytes), U64(sourceTotals_.storedBytes));
    if (connect) {
        const int error = platform::CancelShareConnection(source.sharePath, true);
        if (error != 0) {
            systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
            Log("Problem disconnecting from %s (%u, %s)", source.sharePath.c_str(),
                static_cast<unsigned>(error), systemMessage_.c_str());
        }
    }
}

// A source is a directory, walked with a row of its own (unless it is a
// drive or share root), or a single file or link, stored under its path.
// The way to it is opened from the drive or share root one name at a time:
// a link on the way is followed only when root or the running user owns
// it, and a source that is itself a link is stored as that link, never
// followed (a user cannot make a backup run by root read what the link
// points to).
void BackupRun::WalkSource(const std::string& path) {
    if (path.size() > kMaxStoredPath) {
        Log("Path too long, not backed up: %s", path.c_str());
        LeaveOut(LeftOutKind::Selection, path + " (too long)");
        return;
    }
    auto parent = std::make_shared<platform::DirectoryHandle>();
    std::string name;
    if (!OpenSourceParent(currentSource_, *parent, name)) return;
    std::shared_ptr<const platform::DirectoryHandle> held = parent;
    platform::FileInfo info;
    if (!name.empty()) {
        if (const int error = parent->Stat(name, info); error != 0) {
            systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
            Log("Cannot list %s (%u, %s)", path.c_str(), static_cast<unsigned>(error), systemMessage_.c_str());
            LeaveOutSource(path, error, false);
            return;
        }
        if (info.type != platform::EntryType::Directory) {
            WalkSingleFile(path, info, held);
            return;
        }
        ListedDirectory opened;
        auto child = std::make_shared<platform::DirectoryHandle>();
        const int error = parent->OpenChild(name, false, platform::LinkRule::FollowNone, *child);
        if (error == ELOOP || error == ENOTDIR || (error == 0 && !child->Holds(info))) {
            opened.changed = true;
            WalkEntries(path, &info, std::move(opened));
            return;
        }
        if (error != 0) {
            opened.openError = error;
            WalkEntries(path, &info, std::move(opened));
            return;
        }
        held = std::move(child);
    }
    const platform::FileInfo* row = name.empty() ? nullptr : &info;
    const size_t threads = WorkerPool::ConfiguredThreads();
    if (threads <= 1 || !held->IsLocal()) {
        WalkEntries(path, row, ListDirectory(held));
        return;
    }
    // The listing threads test the entries against the catalog until the
    // run's first checkpoint; a preview reads no catalog, and an empty one
    // has nothing to show.
    std::unique_ptr<CatalogReaders> readers;
    if (!preview_ && !listingTestsEnded_ && catalog_.IsDBOpen() && catalogRowsAtStart_ > 0)
        readers = std::make_unique<CatalogReaders>(CatalogPathOf(backupDirectory_, jobName_));
    DirectoryPrefetch::Judges judges;
    if (readers)
        judges = [this](const std::string& directory, ListedDirectory& listing) { TestListing(directory, listing); };
    struct Prefetching {
        DirectoryPrefetch*& current;
        CatalogReaders*& readers;
        ~Prefetching() {
            current = nullptr;
            readers = nullptr;
        }
    } prefetching{prefetch_, catalogReaders_};
    catalogReaders_ = readers.get();
    DirectoryPrefetch prefetch(std::min(threads, kListingThreads), std::min(threads * kListingsPerThread, kMostListingsAhead),
                               [this](const std::string& directory, const platform::FileInfo& entry,
                                      std::string& below) { return DescendsInto(directory, entry, below); },
                               [this](const ListedDirectory& listing) { return !MayBeCacheDirectory(listing); },
                               std::move(judges));
    prefetch_ = &prefetch;
    prefetch.Begin(path, held);
    WalkEntries(path, row, prefetch.Take(path, *held, info));
}

// The directory the source's last name is in, and that name ("" for a
// source that is the drive or share root itself).
bool BackupRun::OpenSourceParent(const BackupSource& source, platform::DirectoryHandle& parent,
                                    std::string& name) {
    const std::string root = source.sharePath;
    std::string failedAt = root;
    int error = parent.Open(root);
    const bool rootFailed = error != 0;
    std::vector<std::string> names;
    for (size_t start = 0; start <= source.relativePath.size();) {
        size_t end = source.relativePath.find('\\', start);
        if (end == std::string::npos) end = source.relativePath.size();
        if (end > start) names.push_back(source.relativePath.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; error == 0 && i + 1 < names.size(); ++i) {
        platform::DirectoryHandle next;
        error = parent.OpenChild(names[i], false, platform::LinkRule::FollowTrusted, next, nullptr, &failedAt);
        if (error == 0) parent = std::move(next);
    }
    const std::string path = JoinStoredPath(source.sharePath, source.relativePath);
    if (error == ELOOP) {
        Log("Skipped %s: the way to it goes through %s, a symbolic link that neither root nor the running "
            "user owns",
            path.c_str(), failedAt.c_str());
        LeaveOut(LeftOutKind::Selection, path + " (through a symbolic link)");
        return false;
    }
    if (error != 0) {
        systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
        Log("Cannot list %s (%u, %s)", path.c_str(), static_cast<unsigned>(error), systemMessage_.c_str());
        LeaveOutSource(path, error, rootFailed);
        StopsOnOpenError(error);
        return false;
    }
    name = names.empty() ? std::string() : names.back();
    return true;
}

// The walk's rule for the directories it lists, without its log lines.
bool BackupRun::DescendsInto(const std::string& directory, const platform::FileInfo& entry,
                                std::string& path) const {
    // Paths the catalog cannot hold are listed by the walk itself.
    if (SkipsName(entry.name) || entry.infoError != 0 || entry.type != platform::EntryType::Directory ||
        entry.name.find('\\') != std::string::npos || platform::IsExactNativePath(directory))
        return false;
    path = JoinStoredPath(directory, entry.name);
    // As WalkEntry decides: the prefetch lists only what the walk enters.
    return path.size() <= kMaxStoredPath && !platform::IsPseudoFileSystemRoot(path) && !ExcludingRule(path, true);
}

void BackupRun::WalkDirectory(const std::string& path, const platform::FileInfo& entry,
                                 const platform::DirectoryHandle& parent, bool unchanged) {
    const std::string directory = ChildPath(path, entry.name);
    if (directory.empty()) return;  // WalkEntry said why
    WalkEntries(directory, &entry, prefetch_ ? prefetch_->Take(directory, parent, entry) : ListChild(parent, entry),
                unchanged);
}

// Only "." and ".." are left out (the listing does that), unless the job
// keeps the rule that skips every name beginning with a dot.
bool BackupRun::SkipsName(const std::string& name) const {
    return name.empty() || (skipDotNames_ && name[0] == '.');
}

bool BackupRun::WalkSingleFile(const std::string& path, const platform::FileInfo& info,
                                  const std::shared_ptr<const platform::DirectoryHandle>& directory) {
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return true;
    platform::FileInfo entry = info;
    entry.name = path.substr(slash + 1);
    if (SkipsName(entry.name)) return true;
    VisitFile(path.substr(0, slash), directory, entry);
    return true;
}

// `info` is the directory's own listing entry, stored as its row once the
// directory could be listed; null for a root, which has no row.
void BackupRun::WalkEntries(const std::string& directory, const platform::FileInfo* info,
                               ListedDirectory listing, bool unchanged) {
    if (listing.changed) {
        LogChangedEntry(directory);
        return;
    }
    if (const int error = listing.openError; error != 0) {
        systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
        Log("Cannot list %s (%u, %s)", directory.c_str(), static_cast<unsigned>(error),
            systemMessage_.c_str());
        LeaveOut(LeftOutKind::Directory, WithError(directory, error));
        StopsOnOpenError(error);
        return;
    }
    // A cache directory below the selection is left out with all it holds.
    if (info && skipCacheDirectories_ && IsCacheDirectory(listing)) {
        ReportExcluded(directory, "as a cache directory (CACHEDIR.TAG)", true);
        return;
    }
    if (preview_) preview_->directories += info ? 1 : 0;
    else if (info && !StoreDirectory(directory, *info, listing.handle, unchanged)) return;
    const bool tested = !listing.unchanged.empty();
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (stopped_ || stopRequested_) return;
        WalkEntry(directory, listing.handle, listing.entries[i], tested && listing.unchanged[i]);
    }
    if (!stopped_ && !stopRequested_ && listing.listError != 0) {
        systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(listing.listError));
        Log("Problem listing %s (%u, %s)", directory.c_str(), static_cast<unsigned>(listing.listError),
            systemMessage_.c_str());
        LeaveOut(LeftOutKind::Directory, WithError(directory, listing.listError));
    } else if (!preview_ && !(listing.noneGone && UnchangedTestsHold())) {
        RecordDeletionsIn(directory, listing.entries);
    }
}

void BackupRun::LogChangedEntry(const std::string& path) {
    Log("Skipped %s: it changed while the backup ran", path.c_str());
    LeaveOut(LeftOutKind::Changed, path);
}

void BackupRun::WalkEntry(const std::string& directory,
                             const std::shared_ptr<const platform::DirectoryHandle>& handle,
                             const platform::FileInfo& entry, bool unchanged) {
    if (SkipsName(entry.name)) return;
    const std::string path = JoinStoredPath(directory, entry.name);
    if (entry.infoError != 0) {
        Log("Problem reading file information: %s (%u, %s)", path.c_str(),
            static_cast<unsigned>(entry.infoError),
            platform::ErrorMessage(static_cast<uint32_t>(entry.infoError)).c_str());
        LeaveOut(LeftOutKind::File, WithError(path, entry.infoError));
        return;
    }
    // Only a share has no exact native path for such a name (a tested
    // entry has its stored path).
    if (!unchanged && ChildPath(directory, entry.name).empty()) {
        if (entry.name.find('\\') != std::string::npos) Log("Skipped a name holding a backslash: %s", path.c_str());
        else Log("Path too long, not backed up: %s", path.c_str());
        LeaveOut(LeftOutKind::File, path);
        return;
    }
    if (Excludes(path, entry)) return;
    switch (entry.type) {
        case platform::EntryType::Directory:
            // /proc, /sys and the like are made by the kernel: nothing to keep,
            // and some of their files never end.
            if (platform::IsPseudoFileSystemRoot(path)) {
                Log("Skipped a system file system: %s", path.c_str());
                break;
            }
            WalkDirectory(directory, entry, *handle, unchanged);
            break;
        case platform::EntryType::File:
        case platform::EntryType::Symlink:
        case platform::EntryType::Special: VisitFile(directory, handle, entry, unchanged); break;
    }
}
