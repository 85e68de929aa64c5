// What a backup run tells others while it goes on: the status file beside
// the lock file, the observer, and the clean stop between files (a stop file
// beside the lock file, or the observer's request).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/backup/backup_run.h"
#include "engine/set/backup_set_names.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

constexpr std::chrono::milliseconds kStatusInterval{250};

// Test hook: KELDRA_TEST_PAUSE_PER_FILE_MS=N waits N ms after each file, so
// that tests can watch and stop a run of a few files.
int PausePerFile() {
    static const int pause = std::atoi(platform::EnvironmentValue("KELDRA_TEST_PAUSE_PER_FILE_MS").c_str());
    return pause;
}

// Test hook: KELDRA_TEST_STATUS_AT_ENDS=1 writes the status file only when a
// run begins and ends, so that the files a run writes do not depend on its
// pace (the power-loss tests cut a run at its Nth write, and compare runs).
bool StatusAtEndsOnly() {
    static const bool only = platform::EnvironmentValue("KELDRA_TEST_STATUS_AT_ENDS") == "1";
    return only;
}

int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void BackupRun::VisitFile(const std::string& directory,
                             const std::shared_ptr<const platform::DirectoryHandle>& handle,
                             const platform::FileInfo& entry, bool unchanged) {
    if (preview_) return PreviewFile(directory, entry);
    runStatus_.current = JoinStoredPath(directory, entry.name);
    // Before storing, so that a long file shows while it is stored.
    ReportStatus(false);
    StoreFile(directory, handle, entry, unchanged);
    runStatus_.filesSeen += 1;
    runStatus_.bytesSeen += entry.size;
    if (const int pause = PausePerFile(); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (observer_ && observer_->StopRequested()) stopRequested_ = true;
    ReportStatus(false);
}

void BackupRun::BeginStatus() {
    RunStatus previous;
    std::string text;
    const std::string path = StatusPathOf(backupDirectory_, jobName_);
    RunStatus next;
    previousDamagedSince_ = 0;
    if (platform::ReadWholeFile(path, text) == 0 && ParseRunStatus(text, previous)) {
        previousDamagedSince_ = previous.damagedSince;
        // A finished run is the measure of the next one; a stopped or broken
        // one saw only part of the tree, so the measure before it stays.
        if (previous.state == kRunFinished) {
            next.previousFilesSeen = previous.filesSeen;
            next.previousBytesSeen = previous.bytesSeen;
            next.previousSeconds = previous.updated - previous.started;
        } else {
            next.previousFilesSeen = previous.previousFilesSeen;
            next.previousBytesSeen = previous.previousBytesSeen;
            next.previousSeconds = previous.previousSeconds;
        }
        // The last good run is kept until a run is good again.
        if (IsGoodRun(previous)) {
            next.lastGoodTime = previous.updated;
            next.lastGoodFiles = previous.filesStored;
            next.lastGoodBytes = previous.bytesStored;
        } else {
            next.lastGoodTime = previous.lastGoodTime;
            next.lastGoodFiles = previous.lastGoodFiles;
            next.lastGoodBytes = previous.lastGoodBytes;
        }
    }
    for (const std::string& selection : unusableSelections_) AddLeftOut(next, LeftOutKind::Selection, selection);
    // A stop asked for while no run went on is not meant for this one.
    platform::RemoveFile(StopPathOf(backupDirectory_, jobName_));
    next.state = kRunRunning;
    next.job = jobName_;
    next.pid = platform::CurrentProcessId();
    next.started = SecondsNow();
    runStatus_ = next;
    statusBegun_ = true;
    statusWriteFailed_ = false;
    ReportStatus(true);
}

void BackupRun::EndStatus(const char* state) {
    if (!statusBegun_) return;
    runStatus_.state = state;
    if (!setDamage_.empty()) {
        runStatus_.reason = setDamage_;
        runStatus_.damagedSince = previousDamagedSince_ != 0 ? previousDamagedSince_ : SecondsNow();
    } else if (runStatus_.state == kRunFailed) {
        runStatus_.reason = !stopReason_.empty()      ? stopReason_
                            : !failureReason_.empty() ? failureReason_
                                                      : "the run stopped on a failure (see the log)";
    } else if (runStatus_.state == kRunStopped) {
        runStatus_.reason = "stopped by the user";
    }
    ReportStatus(true);
    platform::RemoveFile(StopPathOf(backupDirectory_, jobName_));
    statusBegun_ = false;
}

void BackupRun::ReportStatus(bool force) {
    if (!statusBegun_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && (now - lastReport_ < kStatusInterval || StatusAtEndsOnly())) return;
    lastReport_ = now;
    runStatus_.filesStored = static_cast<uint64_t>(runTotals_.files);
    runStatus_.bytesStored = runTotals_.nativeBytes;
    runStatus_.bytesCompressed = runTotals_.storedBytes;
    runStatus_.filesSkipped = runStatus_.filesSeen - std::min(runStatus_.filesSeen, runStatus_.filesStored);
    runStatus_.bytesSkipped = runStatus_.bytesSeen - std::min(runStatus_.bytesSeen, runStatus_.bytesStored);
    runStatus_.updated = SecondsNow();
    if (IsGoodRun(runStatus_)) {
        runStatus_.lastGoodTime = runStatus_.updated;
        runStatus_.lastGoodFiles = runStatus_.filesStored;
        runStatus_.lastGoodBytes = runStatus_.bytesStored;
    }
    WriteStatusFile();
    if (runStatus_.state == kRunRunning) {
        platform::FileInfo stop;
        if (platform::GetFileInfo(StopPathOf(backupDirectory_, jobName_), stop) == 0)
            stopRequested_ = true;
    }
    if (observer_) observer_->Progress(runStatus_);
}

void BackupRun::LeaveOut(LeftOutKind kind, const std::string& text) { AddLeftOut(runStatus_, kind, text); }

std::string BackupRun::WithError(const std::string& path, int error) {
    return path + " (" + std::to_string(error) + ", " + platform::ErrorMessage(static_cast<uint32_t>(error)) + ")";
}

void BackupRun::LeaveOutSource(const std::string& path, int error, bool atRoot) {
    if (atRoot && !platform::ShareRootOf(path).empty()) LeaveOut(LeftOutKind::Share, WithError(path, error));
    else if (error == ENOENT || error == ENOTDIR) LeaveOut(LeftOutKind::Selection, WithError(path, error));
    else LeaveOut(LeftOutKind::Directory, WithError(path, error));
}

// Every write is tried, so that a failure (a full disk, for a while) does
// not leave the file saying "running" after the run; a run of failures is
// logged once.
void BackupRun::WriteStatusFile() {
    const std::string path = StatusPathOf(backupDirectory_, jobName_);
    // Unsynced: the file only tells others how far the run is.
    const int error = platform::WriteFileAtomically(path, FormatRunStatus(runStatus_), platform::kPrivateFileMode, false);
    if (error == 0) {
        statusWriteFailed_ = false;
        return;
    }
    if (statusWriteFailed_) return;
    statusWriteFailed_ = true;
    Log("Problem writing status file %s (%u, %s)", path.c_str(), static_cast<unsigned>(error),
        platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}
