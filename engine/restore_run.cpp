// The restore run: for every selection, the chosen version of each stored file
// below it is written to its original place or below another directory.
#include <cerrno>
#include <exception>

#include "engine/backup_engine.h"
#include "engine/catalog_browsing.h"
#include "engine/catalog_reader.h"
#include "engine/stored_data_copy.h"
#include "engine/stored_path_parts.h"
#include "engine/temporary_target.h"
#include "engine/version_choice.h"
#include "frame/text_utils.h"
#include "platform/share_connection.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

// A restored file gets the permission bits it was stored with, so a private
// file stays private; the owner may always read and write it, since the
// read-only attribute is not restored. Rows without permission bits (files
// stored from a share) get the default of a new file.
unsigned RestoredFileMode(uint32_t attributes) {
    // The permission bits are read from the upper 16 bits of the attributes. With 0x01240000 the
    // shift gives 0x124, which is 0444, and the function returns 0644; with 0 there it returns
    // 0666.
    const unsigned permissions = (attributes >> 16) & 0777u;
    return permissions == 0 ? 0666u : (permissions | 0600u);
}


// Cuts at the last backslash: "C:\data\a.txt" gives "C:\data". A path without a backslash gives an
// empty string.
std::string DirectoryOf(const std::string& target) {
    const size_t last = target.rfind('\\');
    return last == std::string::npos ? std::string() : target.substr(0, last);
}

}  // namespace

void BackupEngine::SetRestoreParameters(bool toOriginalLocation, bool overwriteExisting,
                                        const std::string& targetDirectory,
                                        const platform::SystemTime& cutOff) {
    restoreToOriginal_ = toOriginalLocation;
    overwriteExisting_ = overwriteExisting;
    // A restore to the original places leaves the earlier target directory as it was; nothing
    // reads it while restoreToOriginal_ is set.
    if (!toOriginalLocation) restoreTarget_ = targetDirectory;
    cutOffTime_ = cutOff;
}

// Only the pointers are kept, so both sinks must outlive the run that uses them. A null progress
// sink is allowed: RestoreEntry tests it before each use.
void BackupEngine::SetRestoreOutputs(TextSink* progress, TextSink* status) {
    progress_ = progress;
    status_ = status;
}

bool BackupEngine::RestoreRun() {
    // The window keeps a second restore from starting; this keeps any other
    // caller from running two on the one engine.
    if (restoreRunning_.exchange(true)) {
        Log("Restore not started: another restore is running");
        return false;
    }
    // Clears the flag on every way out, exceptions included. It is built only after the exchange
    // has won the flag, so a refused caller cannot clear the flag of the restore that is running.
    struct ClearRunning {
        std::atomic<bool>& running;
        ~ClearRunning() { running = false; }
    } clearRunning{restoreRunning_};
    try {
        return RestoreAllSelections();
    } catch (const std::exception& e) {
        // A store failure outside one file's restore (closing the last blob
        // file, say) ends the run; the engine stays usable for the next one.
        if (blobStore_.IsDBOpen()) {
            // Closing can throw again, often for the reason that ended the run. That second
            // exception is dropped so that the first one is still logged below and none leaves
            // this function.
            try {
                blobStore_.CloseDB();
            } catch (const std::exception&) {
            }
        }
        // No blob file counts as open any more; a number left here would name a file that has been
        // closed.
        openBlobNumber_ = -1;
        Log("Restore stopped: %s", e.what());
        return false;
    }
}

bool BackupEngine::RestoreAllSelections() {
    // Reset before the first check, so that a run refused below does not show the counts of the
    // run before it.
    restoreCounts_ = RestoreCounts{};
    // RestoreTargetOf puts a backslash and the stored path after the target directory, so an empty
    // one would give paths that start at a root.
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
    // The rows are compared in UTC: with local time two hours ahead of it, a cut-off of 14:00
    // becomes 12:00.
    const platform::FileTime cutOff = platform::LocalFileTimeToUtc(localCutOff);
    // What the last run learned about its last directory may no longer hold, since the directory
    // can have been removed or made since.
    lastRestoreDirectory_.clear();
    lastRestoreDirectoryReady_ = false;
    openBlobNumber_ = -1;
    // ConnectShare looks up the user and password in these drive entries, so they must be loaded
    // before the first connection.
    settings_.LoadDrives();
    // A target directory on a share is written with that share's credentials.
    if (!restoreToOriginal_) ConnectShare(platform::ShareRootOf(restoreTarget_));

    for (const std::string& selection : CoveringSelections(restoreSelections_)) {
        // Each selection gets its own chooser, which passes the version it picks to RestoreEntry.
        // The result is not needed here, because RestoreEntry keeps the counts itself.
        VersionChooser chooser(selection, cutOff, catalog.KeyLength(),
                               [this](const CatalogRecord& row) { RestoreEntry(row); });
        CatalogRecord row;
        for (bool more = catalog.Seek(selection, row); more; more = catalog.Next(row))
            chooser.Offer(row);
        chooser.Finish();
        // A read failure ends the loop just as the last row does, so it has to be asked for
        // afterwards. It is logged, and the run goes on with the next selection.
        if (catalog.Failed())
            Log("Problem reading catalog file (%s, %s)", catalogPath_.c_str(),
                catalog.Error().c_str());
    }
    catalog.Close();
    // The blob file stays open from one restored file to the next, so the last one used is closed
    // here. If that throws, RestoreRun's handler ends the run.
    if (blobStore_.IsDBOpen()) blobStore_.CloseDB();
    openBlobNumber_ = -1;
    Log("Restore finished: %d files restored, %d skipped, %d failed", restoreCounts_.restored,
        restoreCounts_.skipped, restoreCounts_.failed);
    // True means that the run went through its selections, not that every file was restored;
    // failures show only in the counts and the log.
    return true;
}

// Restores one row and counts it under exactly one outcome. A file skipped because it exists
// counts as success for the return value.
bool BackupEngine::RestoreEntry(const CatalogRecord& row) {
    if (progress_) progress_->SetText(row.file);
    // Stays Failed when RestoreVersion throws, so such a file is counted as failed and the run
    // carries on.
    RestoreOutcome outcome = RestoreOutcome::Failed;
    try {
        outcome = RestoreVersion(row);
    } catch (const std::exception& e) {
        // The record store throws when the file below it fails.
        Log("Problem restoring %s (%s)", row.file.c_str(), e.what());
    }
    switch (outcome) {
        case RestoreOutcome::Restored: ++restoreCounts_.restored; return true;
        case RestoreOutcome::Skipped: ++restoreCounts_.skipped; return true;
        case RestoreOutcome::Failed: break;
    }
    ++restoreCounts_.failed;
    return false;
}

// Works out where the row's file goes and leaves `target` unset when it refuses. For an original
// place on a share it also connects that share, as the target must be reachable before its
// directory is prepared.
bool BackupEngine::RestoreTargetOf(const CatalogRecord& row, std::string& target) {
    std::string root, directoryPart, name;
    int depth = 0;
    if (!SplitStoredPath(row.file, root, directoryPart, name, depth) || name.empty()) {
        Log("Refused to restore %s: it is not the path of a stored file", row.file.c_str());
        return false;
    }
    if (restoreToOriginal_) {
        ConnectShare(root);
        target = row.file;
        return true;
    }
    // A catalog is outside input: its paths must stay below the target.
    if (HasDotComponent(directoryPart + "\\" + name)) {
        Log("Refused to restore %s: its path has a \".\" or \"..\" component", row.file.c_str());
        return false;
    }
    // The stored root is left out. Below "D:\out", the directory part "data" and the name "a.txt"
    // give "D:\out\data\a.txt"; an empty directory part gives "D:\out\a.txt", without a doubled
    // backslash.
    target = restoreTarget_ + (directoryPart.empty() ? "" : "\\") + directoryPart + "\\" + name;
    return true;
}

// Remembers the last directory and whether it was usable, so a series of files in one directory
// has it created or refused once. The first file logs the cause, the later ones only that the
// directory cannot be used.
bool BackupEngine::PrepareRestoreDirectory(const std::string& directory, const std::string& file) {
    // An empty remembered path means that no directory has been tried yet, so it must not match an
    // empty `directory`.
    if (platform::SameStoredPath(directory, lastRestoreDirectory_) && !lastRestoreDirectory_.empty()) {
        if (!lastRestoreDirectoryReady_)
            Log("Refused to restore %s: its directory %s cannot be used", file.c_str(),
                directory.c_str());
        return lastRestoreDirectoryReady_;
    }
    lastRestoreDirectory_ = directory;
    std::string failedAt;
    const int error = EnsureDirectory(directory, &failedAt);
    lastRestoreDirectoryReady_ = error == 0;
    if (error == ENOTDIR)
        Log("Refused to restore %s: %s is not a directory (a symbolic link or a file stands in "
            "the way)",
            file.c_str(), failedAt.c_str());
    else if (error != 0)
        Log("Problem creating directory %s (%u, %s)", failedAt.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
    return lastRestoreDirectoryReady_;
}

// Opens the row's blob file and leaves blobStore_ on the record with its RecId. CopyVersionData
// reads from that position, so this has to succeed first.
bool BackupEngine::PositionBlobRow(const CatalogRecord& row) {
    if (!OpenBlobForRestore(row.blobNumber) || !blobStore_.IsDBOpen()) {
        Log("Blob DB is not open (%s)", row.file.c_str());
        return false;
    }
    const int32_t recId = row.recId;
    const bool found = blobStore_.GetEqual(kBlobRecIdField, &recId);
    if (!found) Log("GetFirst(%d) Error (%s)", row.recId, row.file.c_str());
    return found;
}

// The steps go from cheap to costly: target, directory, existing file, blob row, and only then the
// data. The data is written to a temporary file, and the target is not replaced until Commit, so a
// failed copy leaves an existing file as it was.
BackupEngine::RestoreOutcome BackupEngine::RestoreVersion(const CatalogRecord& row) {
    std::string target;
    if (!RestoreTargetOf(row, target)) return RestoreOutcome::Failed;
    const std::string directory = DirectoryOf(target);
    if (!PrepareRestoreDirectory(directory, row.file)) return RestoreOutcome::Failed;

    platform::FileInfo existing;
    const bool exists = platform::GetFileInfo(target, existing) == 0;
    // A directory in the file's place is a failure even when overwriting is allowed, and it is
    // tested before the skip so that it is not counted as skipped.
    if (exists && existing.type == platform::EntryType::Directory) {
        Log("Problem opening file: %s (%u, %s)", target.c_str(), EISDIR,
            platform::ErrorMessage(EISDIR).c_str());
        return RestoreOutcome::Failed;
    }
    // Decided before the blob row is looked up, so a skipped file needs no blob file.
    if (exists && !overwriteExisting_) return RestoreOutcome::Skipped;
    if (!PositionBlobRow(row)) return RestoreOutcome::Failed;

    // Created in the target's own directory, which PrepareRestoreDirectory has made ready by now.
    TemporaryTarget written;
    if (const int error = written.Create(directory, RestoredFileMode(row.attributes)); error != 0) {
        Log("Problem opening file: %s (%u, %s)", target.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return RestoreOutcome::Failed;
    }
    if (!CopyVersionData(row, written, target)) return RestoreOutcome::Failed;
    // Replacing a file: its old contents must not give way to an unwritten one.
    if (const int error = written.Commit(target, row.accessDate, row.modifyDate, exists);
        error != 0) {
        Log("Problem writing file: %s (%u, %s)", target.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return RestoreOutcome::Failed;
    }
    return RestoreOutcome::Restored;
}

// Copies the stored data into the temporary file and logs the reason for a failure itself, so the
// caller only passes the failure on. Only Done returns true.
bool BackupEngine::CopyVersionData(const CatalogRecord& row, TemporaryTarget& written,
                                   const std::string& target) {
    std::string detail;
    switch (CopyStoredData(blobStore_, row, written.File(), detail)) {
        case CopyResult::Done: return true;
        case CopyResult::ShortData:
            Log("Problem restoring %s: the stored data is shorter than the catalog says (%s)",
                row.file.c_str(), detail.c_str());
            break;
        case CopyResult::DamagedData:
            Log("Problem restoring %s: damaged compressed data (%s)", row.file.c_str(),
                detail.c_str());
            break;
        case CopyResult::ReadFailed:
            Log("Problem restoring %s: cannot read blob file %d (%s)", row.file.c_str(),
                row.blobNumber, detail.c_str());
            break;
        case CopyResult::WriteFailed: {
            // The system error comes from the file being written, and the message names the
            // target, since the fault lies there and not in the stored data.
            const int error = written.File().Error();
            Log("Problem writing file: %s (%u, %s)", target.c_str(), error,
                platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
            break;
        }
    }
    return false;
}

// Holds one share connection at a time: a different root first drops the one before. Anything that
// does not begin with two backslashes, such as "C:", needs no connection and succeeds at once.
bool BackupEngine::ConnectShare(const std::string& root) {
    if (root.size() < 2 || root[0] != '\\' || root[1] != '\\') return true;
    if (EqualNoCase(root, connectedShare_)) return true;
    DisconnectShare();
    connectedShare_ = root;
    std::string user, password;
    // The search does not stop at a match, so the last entry in use for this share wins. Without a
    // match, user and password stay empty.
    for (const DriveEntry& drive : settings_.drives) {
        if (drive.inUse && EqualNoCase(drive.sharePath, root)) {
            user = drive.user;
            password = drive.password;
        }
    }
    const int error = platform::ConnectShare(root, user, password);
    if (error == 0) return true;
    systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
    Log("Problem connecting to %s (%u, %s)", root.c_str(), error, systemMessage_.c_str());
    return false;
}

void BackupEngine::DisconnectShare() {
    if (connectedShare_.empty()) return;
    const int error = platform::CancelShareConnection(connectedShare_, true);
    if (error != 0) {
        systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
        Log("Problem disconnecting from %s (%u, %s)", connectedShare_.c_str(), error,
            systemMessage_.c_str());
    }
    // Forgotten even when the disconnect failed: the failure is logged once and not tried again.
    connectedShare_.clear();
}

bool BackupEngine::FillCatalogTree(const std::string& catalogPath, RestoreTree& tree,
                                   TextSink* status, TreeItem item, bool topLevel) {
    // The leading :: is needed, as the member of the same name would otherwise hide the free
    // function. The member only adds the engine's log.
    return ::FillCatalogTree(log_, catalogPath, tree, status, item, topLevel);
}
