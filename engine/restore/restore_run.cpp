// The restore run: for every selection, the chosen version of each stored file
// below it is written to its original place or below another directory. One
// thread reads the catalog and the blob files and makes the directories; the
// files are inflated and written by workers (restore_queue.h).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "engine/restore/restore_run.h"
#include "engine/set/catalog_reader.h"
#include "engine/set/catalog_schema.h"
#include "engine/set/deletion_entries.h"
#include "engine/restore/restore_queue.h"
#include "engine/set/stored_data_copy.h"
#include "engine/set/marked_path.h"
#include "engine/set/stored_layout.h"
#include "engine/restore/range_placer.h"
#include "engine/set/stored_path_parts.h"
#include "engine/restore/temporary_target.h"
#include "engine/restore/version_choice.h"
#include "frame/text_utils.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"
#include "platform/share_connection.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

// Files larger than this (stored) are written on the reader's thread as
// they are read, so that memory stays bounded whatever a file's size.
constexpr uint64_t kReadAheadLimit = 4 << 20;

// While the rows are taken, every log line of a row is kept with the row
// until its turn: the lines come out in catalog order whichever thread
// wrote the file. Each thread logs into the lines it has been given.
thread_local std::vector<std::string>* t_restoreLines = nullptr;

void CaptureRestoreLine(const char* format, ...) {
    if (!t_restoreLines) return;
    va_list args;
    va_start(args, format);
    t_restoreLines->push_back(FormatLogMessage(format, args));
    va_end(args);
}

class RestoreLineScope {
public:
    explicit RestoreLineScope(std::vector<std::string>& lines) : saved_(t_restoreLines) {
        t_restoreLines = &lines;
    }
    ~RestoreLineScope() { t_restoreLines = saved_; }
    RestoreLineScope(const RestoreLineScope&) = delete;
    RestoreLineScope& operator=(const RestoreLineScope&) = delete;

private:
    std::vector<std::string>* saved_;
};

void AppendKeyPart(std::string& key, const std::string& name) {
    key.push_back('\0');
    key += name;
}

// Out of file handles: every later file would fail the same way, so the
// run ends rather than fail them one by one.
bool EndsTheRun(const std::system_error& failure) {
    const int error = failure.code().value();
    return failure.code().category() == std::generic_category() && (error == EMFILE || error == ENFILE);
}

}  // namespace

std::string TargetKey(const TargetPath& target, size_t count) {
    std::string key = target.start;
    for (size_t i = 0; i < count; ++i)
        AppendKeyPart(key, i < target.directories.size() ? target.directories[i] : target.name);
    return key;
}

std::string CatalogDamagedText(int64_t unreadable) {
    return "the catalog is damaged; " + std::to_string(unreadable) + " files could not be read";
}

void RestoreRun::SetRestoreParameters(bool toOriginalLocation, bool overwriteExisting,
                                        const std::string& targetDirectory,
                                        const platform::SystemTime& cutOff) {
    restoreToOriginal_ = toOriginalLocation;
    overwriteExisting_ = overwriteExisting;
    if (!toOriginalLocation) restoreTarget_ = targetDirectory;
    cutOffTime_ = cutOff;
}

void RestoreRun::SetRestoreOutputs(TextSink* progress, TextSink* status) {
    progress_ = progress;
    status_ = status;
}

bool RestoreRun::Run() {
    // The window keeps a second restore from starting; this keeps any other
    // caller from running two on the one engine.
    if (restoreRunning_.exchange(true)) {
        Log("Restore not started: another restore is running");
        return false;
    }
    struct ClearRunning {
        std::atomic<bool>& running;
        ~ClearRunning() { running = false; }
    } clearRunning{restoreRunning_};
    try {
        return RestoreAllSelections();
    } catch (const std::exception&) {
        // A store failure outside one file's restore (closing the last blob
        // file, say) or a failure of the machine (out of memory) ends the
        // run; the engine stays usable for the next one.
        restoreCounts_.stoppedBy = FailureText(std::current_exception());
        restoreCancelled_ = false;
        if (blobStore_.IsDBOpen()) {
            try {
                blobStore_.CloseDB();
            } catch (const std::exception&) {
            }
        }
        openBlobNumber_ = -1;
        Log("Restore stopped: %s; %d files restored, %d skipped, %d failed, %d not reached",
            restoreCounts_.stoppedBy.c_str(), restoreCounts_.restored, restoreCounts_.skipped,
            restoreCounts_.failed, restoreCounts_.notReached);
        return false;
    }
}

bool RestoreRun::RestoreAllSelections() {
    restoreCounts_ = RestoreCounts{};
    if (!restoreToOriginal_ && restoreTarget_.empty()) {
        Log("Restore not started: no directory to restore to");
        return false;
    }
    CatalogReader catalog;
    if (!catalog.Open(catalogPath_)) {
        ReportCatalogOpenFailure(log_, status_, catalogPath_, catalog.Error());
        return false;
    }
    // The cut-off is the person's wall-clock time; "ModifyDate" is UTC.
    platform::FileTime localCutOff = 0;
    if (!platform::FileTimeFromSystemTime(cutOffTime_, localCutOff)) {
        Log("Restore not started: the cut-off time is not a valid date");
        return false;
    }
    const platform::FileTime cutOff = platform::LocalFileTimeToUtc(localCutOff);
    keptModeBits_ = platform::DefaultDirectoryMode();
    defaultFileMode_ = keptModeBits_ & 0666u;
    openBlobNumber_ = -1;
    // Those a stopped run left may be of another catalog.
    blobReaders_.clear();
    settings_.LoadDrives();
    // A target directory on a share is written with that share's credentials.
    if (!restoreToOriginal_) ConnectShare(platform::ShareRootOf(restoreTarget_));

    if (!OpenExtraForRestore()) return false;
    metadata_.Begin(numericOwners_);
    firstNames_.clear();
    directoryExtras_.clear();
    if (restoreObserver_) PlanRestore(catalog, cutOff);
    {
        // From here to the last directory's times every line waits for its
        // turn (see CaptureRestoreLine).
        const LogFunction log = log_;
        struct RestoreLog {
            LogFunction& log;
            const LogFunction saved;
            ~RestoreLog() { log = saved; }
        } restoreLog{log_, log_};
        if (log_) log_ = CaptureRestoreLine;
        restorePlaces_.Reset(log_);
        restoreLines_.clear();
        restoreInFlight_.clear();
        restorePause_ = PausePerFileForTests();
        RestoreLineScope between(restoreLines_);
        RestoreQueue queue(
            WorkerPool::ConfiguredThreads(), [this](RestoreSlot& slot) { WriteRestoreJob(slot, true); },
            [this, log](RestoreSlot& slot) { ReportRestoreSlot(slot, log); });
        try {
            ForEachChosenVersion(catalog, cutOff,
                                 [this, &queue](const CatalogRecord& row) { TakeRestoreRow(row, queue); }, true);
            queue.Drain();
        } catch (...) {
            // No worker begins another file; those written are reported.
            queue.Stop();
            try {
                queue.Drain();
            } catch (...) {
            }
            if (log)
                for (const std::string& line : restoreLines_) log("%s", line.c_str());
            restoreLines_.clear();
            throw;
        }
        // Directories get their modes and times after everything inside them.
        ApplyDirectoryExtras();
        restorePlaces_.Finish(overwriteExisting_);
        metadata_.LogLeftOut(log_);
        if (log)
            for (const std::string& line : restoreLines_) log("%s", line.c_str());
        restoreLines_.clear();
    }
    catalog.Close();
    blobReaders_.clear();
    extraTable_.reset();
    firstNames_.clear();
    if (blobStore_.IsDBOpen()) blobStore_.CloseDB();
    openBlobNumber_ = -1;
    restoreCounts_.cancelled = restoreCancelled_.exchange(false);
    if (restoreCounts_.cancelled)
        Log("Restore cancelled: %d files restored, %d skipped, %d failed, %d not reached",
            restoreCounts_.restored, restoreCounts_.skipped, restoreCounts_.failed,
            restoreCounts_.notReached);
    else
        Log("Restore finished: %d files restored, %d skipped, %d failed", restoreCounts_.restored,
            restoreCounts_.skipped, restoreCounts_.failed);
    if (restoreCounts_.unreadable > 0) {
        const std::string damaged = CatalogDamagedText(restoreCounts_.unreadable);
        Log("%s", damaged.c_str());
        if (status_) status_->SetText(damaged);
    }
    return true;
}

void RestoreRun::ForEachChosenVersion(CatalogReader& catalog, platform::FileTime cutOff,
                                        const std::function<void(const CatalogRecord&)>& each, bool withExtras) {
    if (pinnedVersion_ != 0) {
        ForEachPinnedVersion(catalog, each);
        return;
    }
    DeletionReader deletions;
    // The restore takes each chosen row's metadata entry from the same pass
    // over the extra table (ExtraEntryOf), not from a search per row.
    deletions.KeepMetadata(withExtras && extraTable_);
    struct ScanExtras {
        DeletionReader*& held;
        ~ScanExtras() { held = nullptr; }
    } scanExtras{scanExtras_};
    if (withExtras) scanExtras_ = &deletions;
    if (!deletions.Open(catalogPath_))
        Log("Problem reading the extra table of %s (%s); files deleted before the cut-off are restored too",
            catalogPath_.c_str(), deletions.Error().c_str());
    for (const std::string& selection : CoveringSelections(restoreSelections_)) {
        VersionChooser chooser(selection, cutOff, catalog.KeyLength(), each);
        chooser.SetDeletions(&deletions);
        CatalogRecord row;
        // The selection's rows are a range of keys: the scan ends past it.
        for (bool more = catalog.Seek(SelectionSeekKey(selection), row);
             more && !PastSelection(row.file, selection, catalog.KeyLength()); more = catalog.Next(row))
            chooser.Offer(row);
        chooser.Finish();
        if (catalog.Failed()) {
            Log("Problem reading catalog file (%s, %s)", catalogPath_.c_str(),
                catalog.Error().c_str());
            // Counted once: every selection's scan reads the same catalog.
            if (restoreCounts_.unreadable == 0) restoreCounts_.unreadable = catalog.UnreadableRows();
        }
    }
}

bool RestoreRun::Preview(RestorePreview& out) {
    out = RestorePreview{};
    CatalogReader catalog;
    if (!catalog.Open(catalogPath_)) {
        ReportCatalogOpenFailure(log_, nullptr, catalogPath_, catalog.Error());
        return false;
    }
    platform::FileTime localCutOff = 0;
    if (!platform::FileTimeFromSystemTime(cutOffTime_, localCutOff)) return false;
    settings_.LoadDrives();
    ForEachChosenVersion(catalog, platform::LocalFileTimeToUtc(localCutOff), [&](const CatalogRecord& row) {
        if (IsDirectoryRow(row) || restoreCancelled_) return;
        ++out.files;
        out.bytes += row.fileSize;
        TargetPath target;
        platform::FileInfo existing;
        if (!RestoreTargetOf(row, nullptr, target) || platform::GetFileInfo(target.display, existing) != 0) return;
        ++out.existing;
        if (existing.lastWriteTime > row.modifyDate) ++out.newerOnDisk;
    });
    return !catalog.Failed();
}

void RestoreRun::ForEachPinnedVersion(CatalogReader& catalog, const std::function<void(const CatalogRecord&)>& each) {
    for (const std::string& selection : CoveringSelections(restoreSelections_)) {
        CatalogRecord row;
        // Past the key's length, paths of one key come in the order they
        // were stored, the selection's among others: the scan ends past the
        // key, not at the first other path.
        for (bool more = catalog.Seek(selection, row);
             more && !PastSelection(row.file, selection, catalog.KeyLength()); more = catalog.Next(row))
            if (platform::SameStoredPath(row.file, selection) && row.backupDate == pinnedVersion_) each(row);
        if (catalog.Failed())
            Log("Problem reading catalog file (%s, %s)", catalogPath_.c_str(), catalog.Error().c_str());
    }
}

void RestoreRun::TakeRestoreRow(const CatalogRecord& row, RestoreQueue& queue) {
    // A cancel takes effect between files: the rest is left untouched.
    if (restoreCancelled_) {
        if (!IsDirectoryRow(row)) ++restoreCounts_.notReached;
        return;
    }
    RestoreSlot slot;
    slot.row = row;
    // Lines logged since the last row come before this row's.
    slot.lines.swap(restoreLines_);
    {
        RestoreLineScope scope(slot.lines);
        slot.extra = ExtraEntryOf(row);
        RestoreOutcome outcome = RestoreOutcome::Failed;
        try {
            outcome = RestoreVersion(slot, queue);
        } catch (const std::bad_alloc&) {
            // Not this file's fault: every file after it would fail too.
            throw;
        } catch (const std::system_error& e) {
            if (EndsTheRun(e)) throw;
            slot.job.reset();
            Log("Problem restoring %s (%s)", row.file.c_str(), e.what());
        } catch (const std::exception& e) {
            // The record store throws when the file below it fails.
            slot.job.reset();
            Log("Problem restoring %s (%s)", row.file.c_str(), e.what());
        }
        slot.outcome = static_cast<int>(outcome);
    }
    // Files on a share, and every file on one thread, are written here.
    if (slot.job && (!queue.Threaded() || !slot.job->directory->IsLocal())) {
        WriteRestoreJob(slot, false);
        slot.job.reset();
    }
    if (slot.job) ++restoreInFlight_[std::hash<std::string>()(slot.job->key)];
    queue.Add(std::move(slot));
    if (restorePause_ > 0) {
        queue.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(restorePause_));
    }
}

void RestoreRun::ReportRestoreSlot(RestoreSlot& slot, LogFunction log) {
    const CatalogRecord& row = slot.row;
    if (slot.job) {
        const auto found = restoreInFlight_.find(std::hash<std::string>()(slot.job->key));
        if (found != restoreInFlight_.end() && --found->second == 0) restoreInFlight_.erase(found);
        if (slot.job->link && !slot.notReached && static_cast<RestoreOutcome>(slot.outcome) == RestoreOutcome::Restored)
            restorePlaces_.NoteRestoredLink(slot.job->target);
    }
    NoteLinkOutcome(slot);
    if (log)
        for (const std::string& line : slot.lines) log("%s", line.c_str());
    if (slot.notReached) {
        ++restoreCounts_.notReached;
        return;
    }
    if (progress_) progress_->SetText(row.file);
    if (restoreObserver_ && !IsDirectoryRow(row)) restoreObserver_->Started(row.file);
    const RestoreOutcome outcome = static_cast<RestoreOutcome>(slot.outcome);
    if (restoreObserver_ && outcome != RestoreOutcome::Directory)
        restoreObserver_->Done(row.file, row.fileSize);
    switch (outcome) {
        case RestoreOutcome::Restored: ++restoreCounts_.restored; break;
        case RestoreOutcome::Skipped: ++restoreCounts_.skipped; break;
        case RestoreOutcome::Directory: break;
        case RestoreOutcome::Failed: ++restoreCounts_.failed; break;
    }
}

void RestoreRun::WaitForOverlap(const TargetPath& target, RestoreQueue& queue) {
    if (restoreInFlight_.empty()) return;
    // A file in flight at the target, or where a directory on its way
    // goes, is written before this row looks there. Keys are compared by
    // their hashes: a false match only waits for nothing.
    std::string key = target.start;
    const std::hash<std::string> hash;
    bool overlap = false;
    for (size_t i = 0; i <= target.directories.size() && !overlap; ++i) {
        AppendKeyPart(key, i < target.directories.size() ? target.directories[i] : target.name);
        overlap = restoreInFlight_.count(hash(key)) != 0;
    }
    if (overlap) queue.Drain();
}

bool RestoreRun::RestoreTargetOf(const CatalogRecord& row, const ExtraEntry* extra, TargetPath& target) {
    // A catalog is outside input: no component may lead elsewhere than its
    // place, in any mode.
    std::string root, reason;
    std::vector<std::string> components;
    if (!StoredComponents(row.file, root, components, reason)) {
        Log("Refused to restore %s: %s", row.file.c_str(), reason.c_str());
        return false;
    }
    // A marked path goes where its full path says.
    const bool marked = extra && !extra->fullPath.empty() && IsMarkedFile(row.file);
    if (marked && !FullPathComponents(extra->fullPath, components, reason)) {
        Log("Refused to restore %s: %s", row.file.c_str(), reason.c_str());
        return false;
    }
    target.name = components.back();
    components.pop_back();
    target.directories = std::move(components);
    if (restoreToOriginal_) {
        ConnectShare(root);
        // Links on the way that the system or the restoring user made (such
        // as /home -> /data/home) are followed; those of others are not.
        target.start = root;
        target.rule = platform::LinkRule::FollowTrusted;
        target.display = marked ? root + "\\" + extra->fullPath : row.file;
        return true;
    }
    target.start = restoreTarget_;
    target.rule = platform::LinkRule::FollowNone;
    const char separator = !restoreTarget_.empty() && restoreTarget_[0] == '/' ? '/' : '\\';
    target.display = restoreTarget_;
    for (const std::string& name : target.directories) target.display += separator + name;
    target.display += separator + target.name;
    return true;
}

bool RestoreRun::PositionBlobRow(const CatalogRecord& row) {
    if (!OpenBlobForRestore(row.blobNumber) || !blobStore_.IsDBOpen()) {
        Log("Blob DB is not open (%s)", row.file.c_str());
        return false;
    }
    const int32_t recId = row.recId;
    const bool found = NextBlobRowIs(recId) || blobStore_.GetEqual(kBlobRecIdField, &recId);
    if (!found) Log("The stored data of %s is missing from its blob file (record %d)", row.file.c_str(), row.recId);
    return found;
}

bool RestoreRun::NextBlobRowIs(int32_t recId) {
    // Files are stored in about the order they are restored: a step to the
    // next row is cheaper than a search. Anything it meets is left to the
    // search.
    try {
        int32_t next = 0;
        return blobStore_.GetNext(kBlobRecIdField) && blobStore_.GetField(&next, kBlobRecIdField) && next == recId;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

RestoreRun::RestoreOutcome RestoreRun::RestoreVersion(RestoreSlot& slot, RestoreQueue& queue) {
    const CatalogRecord& row = slot.row;
    TargetPath target;
    if (!RestoreTargetOf(row, slot.extra.get(), target)) return RestoreOutcome::Failed;
    // A link in flight on the way is made and noted first.
    WaitForOverlap(target, queue);
    if (restorePlaces_.PassesThroughRestoredLink(target, row.file)) return RestoreOutcome::Failed;
    const ExtraEntry* extra = slot.extra.get();
    if (IsDirectoryRow(row)) return RestoreDirectoryVersion(row, target, slot.extra);
    if (IsLinkRow(row)) return RestoreLinkVersion(slot, target, queue);
    if (extra && extra->type != SpecialType::None) return RestoreSpecialVersion(row, target, *extra);
    if (RestoreOutcome linked; extra && extra->linkGroup != 0 && LinkToFirstName(slot, target, queue, linked))
        return linked;
    return RestoreFileVersion(slot, target);
}

RestoreRun::RestoreOutcome RestoreRun::PrepareTarget(const CatalogRecord& row,
                                                         const TargetPath& target,
                                                         const platform::DirectoryHandle*& directory,
                                                         bool& exists) {
    directory = restorePlaces_.OpenParent(target, row.file);
    if (!directory) return RestoreOutcome::Failed;
    platform::FileInfo existing;
    exists = directory->Stat(target.name, existing) == 0;
    if (exists && existing.type == platform::EntryType::Directory) {
        Log("Problem opening file: %s (%u, %s)", target.display.c_str(), EISDIR,
            platform::ErrorMessage(EISDIR).c_str());
        return RestoreOutcome::Failed;
    }
    if (exists && !overwriteExisting_) return RestoreOutcome::Skipped;
    if (exists && skipNewerOnDisk_ && existing.lastWriteTime > row.modifyDate) return RestoreOutcome::Skipped;
    return RestoreOutcome::Restored;
}

RestoreRun::RestoreOutcome RestoreRun::RestoreFileVersion(RestoreSlot& slot,
                                                              const TargetPath& target) {
    const CatalogRecord& row = slot.row;
    const platform::DirectoryHandle* directory = restorePlaces_.OpenParent(target, row.file);
    if (!directory) return RestoreOutcome::Failed;
    auto job = std::make_unique<RestoreFileJob>();
    const std::string key = TargetKey(target, target.directories.size() + 1);
    // In a directory the run made, a name is free unless the run used it:
    // a directory it made is known, a file shows when it is renamed there.
    job->fresh = restorePlaces_.HeldIsFresh() && !restorePlaces_.IsNoted(key);
    if (!job->fresh) {
        platform::FileInfo existing;
        job->exists = directory->Stat(target.name, existing) == 0;
        if (job->exists && existing.type == platform::EntryType::Directory) {
            Log("Problem opening file: %s (%u, %s)", target.display.c_str(), EISDIR,
                platform::ErrorMessage(EISDIR).c_str());
            return RestoreOutcome::Failed;
        }
        if (job->exists && !overwriteExisting_) return RestoreOutcome::Skipped;
        if (job->exists && skipNewerOnDisk_ && existing.lastWriteTime > row.modifyDate)
            return RestoreOutcome::Skipped;
    }
    CatalogRecord data;
    if (!DataRowOf(row, slot.extra.get(), data)) return RestoreOutcome::Failed;
    if (!PositionBlobRow(row)) return RestoreOutcome::Failed;
    job->directory = restorePlaces_.Held();
    job->name = target.name;
    job->display = target.display;
    if (slot.extra && slot.extra->linkGroup != 0) NoteFirstName(slot, target);
    // A larger file is read as it is written, by a worker from blob files
    // of its own, so that memory stays bounded and this thread goes on.
    job->streamed = row.compressedSize > kReadAheadLimit;
    if (!job->streamed)
        GatherStoredData(
            data, [this](int32_t number, std::string& error) { return OpenRestoreBlob(number, error); },
            job->stored, true);
    job->key = key;
    slot.job = std::move(job);
    return RestoreOutcome::Restored;
}

void RestoreRun::WriteRestoreJob(RestoreSlot& slot, bool onWorker) {
    // A cancel reaches the files queued for the workers, too.
    if (restoreCancelled_) {
        slot.notReached = true;
        return;
    }
    RestoreLineScope scope(slot.lines);
    slot.outcome = static_cast<int>(RestoreOutcome::Failed);
    try {
        const RestoreFileJob& job = *slot.job;
        slot.outcome = static_cast<int>(
            job.link ? MakeRestoredLink(slot.row, *job.directory, job.name, job.display, job.linkText, slot.extra.get(),
                                        job.fresh)
                     : WriteRestoredFile(slot.row, *slot.job, onWorker, slot.extra.get()));
    } catch (const std::bad_alloc&) {
        // Ends the run (see RestoreQueue): no later file would fare better.
        Log("Problem restoring %s (out of memory)", slot.row.file.c_str());
        throw;
    } catch (const std::system_error& e) {
        if (EndsTheRun(e)) throw;
        Log("Problem restoring %s (%s)", slot.row.file.c_str(), e.what());
    } catch (const std::exception& e) {
        Log("Problem restoring %s (%s)", slot.row.file.c_str(), e.what());
    }
}
