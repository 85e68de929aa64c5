// BackupEngine: the one object the job runner, the window and the tool hold
// for a job's backup set. It owns the settings its parts read and hands each
// call to the part that does the work: the backup run (engine/backup/) or
// the restore (engine/restore/). A scheduled run builds one engine, fills in
// the job and its sources, calls RunJob once and destroys it, which closes
// the set. The window keeps one engine for its restores. One thread at a
// time, except CancelRestore.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings_file.h"
#include "engine/backup/backup_run.h"
#include "engine/restore/restore_run.h"
#include "engine/set/restore_tree.h"
#include "engine/set/text_sink.h"
#include "frame/log.h"
#include "frame/string_list.h"
#include "platform/local_time.h"

class BackupEngine {
public:
    using RunObserver = BackupRun::RunObserver;
    using RestoreObserver = ::RestoreObserver;
    using RestoreCounts = ::RestoreCounts;

    explicit BackupEngine(LogFunction log);
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    // Hands `log` to the engine, its parts and its settings (the window's
    // engine gets it after construction).
    void SetLogFunction(LogFunction log);

    // The job (see BackupRun).
    void SetJobNumber(int32_t number) { backup_.SetJobNumber(number); }
    void SetJobName(const std::string& name) { backup_.SetJobName(name); }
    // Null selects the program directory.
    void SetBackupDirectory(const std::string* directory) { backup_.SetBackupDirectory(directory); }
    void ClearSources() { backup_.ClearSources(); }
    void AddUnusableSelection(const std::string& text) { backup_.AddUnusableSelection(text); }
    // The index of the new source; the texts are copied.
    int AddSource(int32_t driveId, const std::string& sharePath, const std::string& relativePath,
                  const std::string& user, const std::string& password) {
        return backup_.AddSource(driveId, sharePath, relativePath, user, password);
    }

    // The backup run (see BackupRun::RunJob).
    bool RunJob() { return backup_.RunJob(); }
    bool CompressionFailed() const { return backup_.CompressionFailed(); }
    bool RunFailed() const { return backup_.RunFailed(); }
    bool AlreadyRunning() const { return backup_.AlreadyRunning(); }
    // `observer` (may be null) must outlive the run.
    void SetRunObserver(RunObserver* observer) { backup_.SetRunObserver(observer); }
    void SetBackupKind(BackupKind kind) { backup_.SetBackupKind(kind); }
    void SetLockedHook(BackupRun::LockedHook hook) { backup_.SetLockedHook(std::move(hook)); }
    const RunStatus& Status() const { return backup_.Status(); }
    const std::string& JobName() const { return backup_.JobName(); }
    const std::string& BackupDirectory() const { return backup_.BackupDirectory(); }
    const StoreTotals& RunTotals() const { return backup_.RunTotals(); }
    int32_t LastRecordId() const { return backup_.LastRecordId(); }
    int32_t CurrentBlobNumber() const { return backup_.CurrentBlobNumber(); }
    // What a run would take and leave out, storing nothing (see BackupRun).
    bool PreviewJob(RunPreview& preview) { return backup_.PreviewJob(preview); }
    bool OpenBackupSet() { return backup_.OpenBackupSet(); }
    bool OpenBlobStore() { return backup_.OpenBlobStore(); }

    // The restore (see RestoreRun). The window sets the catalog path, the
    // parameters and the selections on its own thread before starting the
    // worker; the worker then calls RestoreRun.
    void SetCatalogPath(const std::string& path) { restore_.SetCatalogPath(path); }
    void SetRestoreParameters(bool toOriginalLocation, bool overwriteExisting,
                              const std::string& targetDirectory,
                              const platform::SystemTime& cutOff) {
        restore_.SetRestoreParameters(toOriginalLocation, overwriteExisting, targetDirectory, cutOff);
    }
    StringList& RestoreSelections() { return restore_.RestoreSelections(); }
    void SetSkipNewerOnDisk(bool skip) { restore_.SetSkipNewerOnDisk(skip); }
    void SetNumericOwners(bool numeric) { restore_.SetNumericOwners(numeric); }
    void SetRestoreOutputs(TextSink* progress, TextSink* status) { restore_.SetRestoreOutputs(progress, status); }
    bool RestoreRun() { return restore_.Run(); }
    bool OpenBlobForRestore(int32_t number) { return restore_.OpenBlobForRestore(number); }
    bool ConnectShare(const std::string& root) { return restore_.ConnectShare(root); }
    void DisconnectShare() { restore_.DisconnectShare(); }
    // `observer` (may be null) must outlive the restore.
    void SetRestoreObserver(RestoreObserver* observer) { restore_.SetRestoreObserver(observer); }
    // Any thread.
    void CancelRestore() { restore_.CancelRestore(); }
    const RestoreCounts& LastRestoreCounts() const { return restore_.LastRestoreCounts(); }

    // Catalog browsing with the engine's log function (see catalog_browsing.h).
    bool FillCatalogTree(const std::string& catalogPath, RestoreTree& tree, TextSink* status,
                         TreeItem item, bool topLevel);

private:
    LogFunction log_ = nullptr;
    SettingsFile settings_;  // read by both parts: declared before them
    BackupRun backup_{settings_};
    class RestoreRun restore_{settings_};
};
