// BackupEngine: one job's backup set and the runs on it. A scheduled run
// builds one engine, fills in the job and its sources, calls RunJob once and
// destroys it, which closes the set. The window keeps one engine for its
// restores. One thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/settings_file.h"
#include "engine/catalog_cursor.h"
#include "engine/catalog_record.h"
#include "engine/catalog_schema.h"
#include "engine/piece_writer.h"
#include "engine/restore_places.h"
#include "engine/store_pipeline.h"
#include "engine/stored_chain.h"
#include "engine/restore_tree.h"
#include "engine/run_status.h"
#include "engine/temporary_target.h"
#include "engine/text_sink.h"
#include "frame/log.h"
#include "frame/string_list.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "recordstore/cmydb.h"

// One thing a job backs up: a directory (or a single file) on a drive.
struct BackupSource {
    int32_t driveId = 0;
    std::string sharePath;     // the drive's "Drives" value, "C:" or \\SERVER\SHARE
    std::string relativePath;  // below the share path, may be empty
    std::string user;          // empty: no own connection
    std::string password;      // in clear
};

// Files stored and their bytes, for a run or for one source.
struct StoreTotals {
    int32_t files = 0;
    uint64_t nativeBytes = 0;
    uint64_t storedBytes = 0;
};

class CatalogReader;
struct CopyReport;
class DirectoryPrefetch;
struct RestoreFileJob;
class RestoreQueue;
struct RestoreSlot;
// "the catalog is damaged; N files could not be read": how a restore whose
// catalog scan met damage ends (in the log, the status and the tool).
std::string CatalogDamagedText(int64_t unreadable);

class BackupEngine {
public:
    explicit BackupEngine(LogFunction log);
    virtual ~BackupEngine();
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    // Hands `log` to the engine and its settings (the window's engine gets it
    // after construction).
    void SetLogFunction(LogFunction log);

    void SetJobNumber(int32_t number) { jobNumber_ = number; }
    void SetJobName(const std::string& name) { jobName_ = name; }
    // Null selects the program directory.
    void SetBackupDirectory(const std::string* directory);
    void ClearSources();
    // The index of the new source; the texts are copied.
    int AddSource(int32_t driveId, const std::string& sharePath, const std::string& relativePath,
                  const std::string& user, const std::string& password);

    // The whole backup run of the job: schedule decision, set opened, every
    // source walked and stored. True when the set was opened and the sources
    // processed (even if the run stopped on a failure); false on a day
    // without backup, when the job is already running, or when the set could
    // not be opened.
    bool RunJob();
    // True after a run ended on a deflate error; the stores are closed then.
    bool CompressionFailed() const { return compressionFailed_; }
    // True when the last RunJob stopped before its end or could not start
    // (set not opened or damaged, job already running, full disk, a store
    // failure, a deflate error): the exit status 1 of "keldra -J N". A day
    // without backup is no failure.
    bool RunFailed() const { return runFailed_; }

    // Watches a run from outside (the headless runner: signals and the
    // terminal line). Called on the run's thread, between files.
    class RunObserver {
    public:
        virtual ~RunObserver() = default;
        // True to end the run after the file being stored, cleanly.
        virtual bool StopRequested() = 0;
        // The run's progress, a few times a second at most, and at its end.
        virtual void Progress(const RunStatus& status) = 0;
    };
    // `observer` (may be null) must outlive the run.
    void SetRunObserver(RunObserver* observer) { observer_ = observer; }
    // The progress of the current or last run, as kept in the status file.
    const RunStatus& Status() const { return runStatus_; }

    // Rotates when due, opens or creates the catalog, scans it and opens the
    // current blob file. False (logged) when the catalog or blob file cannot
    // be opened.
    bool OpenBackupSet();
    // Opens or creates the blob file with the current number for writing;
    // false with the store's error text kept in the blob store.
    bool OpenBlobStore();
    // Makes blob file `number` beside the catalog path the open blob store,
    // read only. False (logged) when the catalog path has no "catalog." or
    // the file cannot be opened.
    bool OpenBlobForRestore(int32_t number);

    // For callers that inspect a run's outcome.
    const std::string& JobName() const { return jobName_; }
    const std::string& BackupDirectory() const { return backupDirectory_; }
    const StoreTotals& RunTotals() const { return runTotals_; }
    int32_t LastRecordId() const { return lastRecordId_; }
    int32_t CurrentBlobNumber() const { return currentBlobNumber_; }
    void SetCatalogPath(const std::string& path) { catalogPath_ = path; }

    // Restore (the window's program-wide engine). The window sets the
    // catalog path, the parameters and the selections on its own thread
    // before starting the worker; the worker then calls RestoreRun.
    void SetRestoreParameters(bool toOriginalLocation, bool overwriteExisting,
                              const std::string& targetDirectory,
                              const platform::SystemTime& cutOff);
    StringList& RestoreSelections() { return restoreSelections_; }
    // Where the run shows the file being restored and an unreadable catalog;
    // either may be null. The sinks are called on the worker thread.
    void SetRestoreOutputs(TextSink* progress, TextSink* status);
    // Restores every selection. False (logged) when the catalog cannot be
    // opened, the cut-off is no valid date, no target directory is set, or
    // another restore runs on this engine; failures of single files are
    // logged and counted.
    bool RestoreRun();
    // Connects the UNC root `root` with the drive table's credentials (true
    // at once for a local root or the share already connected); false logged.
    bool ConnectShare(const std::string& root);
    // Cancels the share connection a restore made, if any.
    void DisconnectShare();
    struct RestoreCounts {
        int restored = 0;
        int skipped = 0;
        int failed = 0;
        int notReached = 0;  // left alone after a cancel
        bool cancelled = false;
        // Catalog rows the scan could not read; 0 when the catalog is sound.
        int64_t unreadable = 0;
    };
    // Told how far a restore is; called on the restore's thread.
    class RestoreObserver {
    public:
        virtual ~RestoreObserver() = default;
        // Before the first file: the files (directories not counted) and
        // their bytes that the selections cover as of the cut-off.
        virtual void Planned(int files, uint64_t bytes) = 0;
        // A file about to be restored, and the same file done (restored,
        // skipped or failed).
        virtual void Started(const std::string& file) = 0;
        virtual void Done(const std::string& file, uint64_t bytes) = 0;
    };
    // `observer` (may be null) must outlive the restore.
    void SetRestoreObserver(RestoreObserver* observer) { restoreObserver_ = observer; }
    // Any thread: the running (or next) restore stops after the files it is
    // writing, which are completed; the files after them are not touched.
    void CancelRestore() { restoreCancelled_ = true; }
    // What the last RestoreRun did.
    const RestoreCounts& LastRestoreCounts() const { return restoreCounts_; }
    // Catalog browsing with the engine's log function (see catalog_browsing.h).
    bool FillCatalogTree(const std::string& catalogPath, RestoreTree& tree, TextSink* status,
                         TreeItem item, bool topLevel);

private:
    void RotateBackupSet();
    void MoveSetFile(const std::string& from, const std::string& to);
    bool StoppedRotation();
    void RecoverBlobFiles();
    void LogDamagedJournal(const std::string& tablePath);
    // False (logged) when the catalog cannot be read to its end.
    bool ScanCatalog();
    // Stops the run on a damaged catalog met by a lookup: back to the last
    // checkpoint, so that nothing is written on top of the damage.
    void StopOnDamagedCatalog(const std::string& path);
    void FindLastBlobFile();
    bool LockJob();
    void BackupAllSources();
    void BackupSourceAt(size_t index);
    void WalkSource(const std::string& path);
    void WalkDirectory(const std::string& path, const platform::FileInfo& entry);
    void WalkEntries(const std::string& directory, const platform::FileInfo* info);
    void WalkEntry(const std::string& directory, const platform::FileInfo& entry);
    bool WalkSingleFile(const std::string& path, const platform::FileInfo& info);
    bool SkipsName(const std::string& name) const;
    bool DescendsInto(const std::string& directory, const platform::FileInfo& entry, std::string& path) const;
    bool NeedsBackup(const std::string& path, const platform::FileInfo& entry);
    // A file of the walk: stored when needed, counted, reported; the stop
    // request is taken up here, between files.
    void VisitFile(const std::string& directory, const platform::FileInfo& entry);
    // The status file (run_progress.cpp).
    void BeginStatus();
    void EndStatus(const char* state);
    void ReportStatus(bool force);
    void WriteStatusFile();
    // Stores a file or a link found in `directory`.
    bool StoreFile(const std::string& directory, const platform::FileInfo& entry);
    // A directory's own row, in walk order like the files.
    bool StoreDirectory(const std::string& path, const platform::FileInfo& entry);
    // The steps of storing an entry after the unchanged test, on the
    // writer's side. `compress`: the default level; otherwise level 0.
    bool StoreNow(const std::string& path, const platform::FileInfo& entry, bool compress);
    bool StoreDirectoryNow(const std::string& path, const platform::FileInfo& entry);
    bool StoreLinkNow(const std::string& path, const platform::FileInfo& entry);
    // Store pipeline (store_file.cpp): the walk hands a file over, the
    // writer takes results back in walk order.
    bool HandOver(const std::string& path, const platform::FileInfo& entry, bool compress);
    bool ReadBlocks(PendingFile& file);
    // Stores the oldest pending file; false when it is not ready and `wait`
    // is off (or it still waits for blocks the walk has to read).
    bool CommitHead(bool wait);
    bool CommitWhole(PendingFile& file);
    bool CommitBlocks(PendingFile& file, bool wait);
    // Stores every pending file whose results are ready, in order.
    void CommitReady();
    // Stores every pending file, waiting for them.
    void CommitAll();
    void WaitForRoom();
    void AddStoredTotals(const StoredChain& stored);
    static std::string FormatForLog(const char* format, ...);
    void DeferLog(std::string text) const;
    bool DefersLogs() const { return walking_ && !committing_ && pipeline_ && pipeline_->HasPending(); }
    bool MakeRoomInBlobFile(const std::string& path, const platform::FileInfo& entry,
                            uint64_t storedBound);
    bool StartNextBlobFile(const std::string& path);
    bool WriteBlobRecord(const std::string& path, platform::File& file, bool compress,
                         uint64_t limit, StoredChain& stored);
    // Hands the stored bytes to a sink: the result, the bytes read and the
    // read error of the file.
    using BlobProducer =
        std::function<PieceResult(const PieceSink& sink, uint64_t& storedBytes,
                                  uint64_t& nativeBytes, int& readError)>;
    bool WriteBlobRecord(const std::string& path, const BlobProducer& produce, uint64_t limit,
                         StoredChain& stored);
    // The blob rows of one version (store_file.cpp): Begin gives out the
    // RecId, Append splits the stream at the row limit, End inserts the last
    // part. Each false leaves the run stopped (logged) except a refused
    // Append, which the caller reports.
    bool BeginBlobRow(StoredChain& stored);
    bool AppendToBlobRow(StoredChain& stored, const void* data, size_t length);
    bool ContinueInNextBlobFile(StoredChain& stored);
    bool EndBlobRow(StoredChain& stored, const std::string& path);
    void LogShortRead(const std::string& path, int readError, uint64_t nativeBytes,
                      uint64_t limit);
    // `compressed`: the row's "Compressed" value.
    bool InsertCatalogRow(const std::string& path, const platform::FileInfo& entry,
                          int32_t compressed, const StoredChain& stored);
    bool NoCompressionFor(const std::string& name) const;
    bool BuffersReady();
    // Ends the run after a failure that was logged: no further file is
    // stored, and both stores are closed.
    void StopRun();
    void CloseStores();
    // Crash safety (checkpoints.cpp): both stores to disk, blob file first,
    // so that a catalog row never outlives its blob row.
    void CheckpointIfDue();
    void Checkpoint();
    // After a failure of the file layer: both stores go back to their last
    // checkpoints, and the run stops.
    void DiscardStores();
    // Restore.
    enum class RestoreOutcome { Restored, Skipped, Failed, Directory };
    bool RestoreAllSelections();
    // Calls `each` for every version the selections choose, in the order the
    // restore takes them.
    void ForEachChosenVersion(CatalogReader& catalog, platform::FileTime cutOff,
                              const std::function<void(const CatalogRecord&)>& each);
    // The files and bytes a restore will take, for its observer.
    void PlanRestore(CatalogReader& catalog, platform::FileTime cutOff);
    // Test hook: KELDRA_TEST_PAUSE_PER_FILE_MS=N, the milliseconds to wait
    // after each file (which is then written before the next is read).
    static int PausePerFileForTests();
    // The reader's side of one row (restore_run.cpp): everything but
    // writing a file, which goes to a worker in `queue`.
    void TakeRestoreRow(const CatalogRecord& row, RestoreQueue& queue);
    RestoreOutcome RestoreVersion(RestoreSlot& slot, RestoreQueue& queue);
    RestoreOutcome RestoreFileVersion(RestoreSlot& slot, const TargetPath& target,
                                      RestoreQueue& queue);
    // Waits for the files in flight when `target` or a directory on its way
    // is one of them.
    void WaitForOverlap(const TargetPath& target, RestoreQueue& queue);
    // A worker's side: writes the file of `slot`.
    void WriteRestoreJob(RestoreSlot& slot);
    // Writes `job` from its read-ahead bytes, or (`streamed`, on the
    // reader's thread) from the blob file.
    RestoreOutcome WriteRestoredFile(const CatalogRecord& row, RestoreFileJob& job, bool streamed);
    // Back on the reader's thread, in catalog order: log lines, counts and
    // observer calls of a row.
    void ReportRestoreSlot(RestoreSlot& slot, LogFunction log);
    CMyDB* OpenRestoreBlob(int32_t number, std::string& error);
    void LogCopyFailure(const CatalogRecord& row, const CopyReport& report, int writeError,
                        const std::string& target);
    RestoreOutcome RestoreLinkVersion(const CatalogRecord& row, const TargetPath& target);
    RestoreOutcome RestoreDirectoryVersion(const CatalogRecord& row, const TargetPath& target);
    bool RestoreTargetOf(const CatalogRecord& row, TargetPath& target);
    // The held directory `target` goes into and whether something stands at
    // its name: Failed (logged) or Skipped when the row cannot or need not
    // be written, Restored when it may.
    RestoreOutcome PrepareTarget(const CatalogRecord& row, const TargetPath& target,
                                 const platform::DirectoryHandle*& directory, bool& exists);
    bool PositionBlobRow(const CatalogRecord& row);
    // Writes the stored bytes of `row` (its blob row positioned) to `out`;
    // false logged.
    bool CopyVersionData(const CatalogRecord& row, platform::File& out, const std::string& target);
    template <typename... Args>
    void Log(const char* format, Args... args) const {
        if (!log_) return;
        // A line of the walk waits for the files before it to be stored.
        if (DefersLogs()) DeferLog(FormatForLog(format, args...));
        else log_(format, args...);
    }

    // Backup set and schedule.
    std::string jobName_ = "Unknown";
    CMyDB catalog_;
    CatalogCursor catalogCursor_{catalog_};  // the unchanged test's position in it
    CMyDB blobStore_;
    int32_t lastRecordId_ = 0;
    int32_t currentBlobNumber_ = 0;
    uint64_t setNativeTotal_ = 0;
    uint64_t setStoredTotal_ = 0;
    uint64_t blobNativeTotal_ = 0;
    uint64_t blobStoredTotal_ = 0;
    int64_t currentBlobRows_ = 0;  // catalog rows in the current blob file, at open
    StringList noCompression_;
    std::vector<BackupSource> sources_;  // grows 10 entries at a time
    std::string systemMessage_;
    StoreTotals runTotals_;
    StoreTotals sourceTotals_;
    std::string backupDirectory_;
    SettingsFile settings_;
    BackupKind backupKind_ = BACKUP_NONE;

    // Restore side.
    std::string connectedShare_;
    RestorePlaces restorePlaces_;
    unsigned defaultFileMode_ = 0644;
    unsigned keptModeBits_ = 0755;  // what the umask lets through
    std::unordered_map<size_t, int> restoreInFlight_;  // key hashes of files at workers
    int restorePause_ = 0;
    std::vector<std::string> restoreLines_;  // logged between rows, waiting for their turn
    int32_t openBlobNumber_ = -1;

    LogFunction log_ = nullptr;
    int32_t jobNumber_ = 0;
    bool compressDefault_ = true;
    BackupSource currentSource_;

    // Restore parameters.
    bool restoreToOriginal_ = true;
    bool overwriteExisting_ = false;
    std::string restoreTarget_;
    std::string catalogPath_;
    platform::SystemTime cutOffTime_{};
    StringList restoreSelections_;
    TextSink* progress_ = nullptr;
    TextSink* status_ = nullptr;
    RestoreCounts restoreCounts_;
    std::atomic<bool> restoreRunning_{false};
    std::atomic<bool> restoreCancelled_{false};
    RestoreObserver* restoreObserver_ = nullptr;

    // Run state of this implementation.
    std::unique_ptr<platform::File> runLock_;
    std::vector<char> readBuffer_;
    std::vector<unsigned char> outputBuffer_;
    ReusableDeflate deflater_;
    std::unique_ptr<StorePipeline> pipeline_;
    DirectoryPrefetch* prefetch_ = nullptr;  // the listings of the source being walked, if made ahead
    bool walking_ = false;
    bool committing_ = false;
    uint64_t blobRowLimit_ = kBlobRowLimit;  // lowered by a test hook
    bool skipDotNames_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point lastCheckpoint_{};
    int filesSinceCheckpoint_ = 0;
    bool compressionFailed_ = false;

    // Progress and the clean stop.
    RunObserver* observer_ = nullptr;
    RunStatus runStatus_;
    bool statusBegun_ = false;
    bool statusWriteFailed_ = false;
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point lastReport_{};
    bool runFailed_ = false;
    // What the set keeps: the totals as of the last checkpoint, for the
    // summary after a rollback.
    StoreTotals checkpointRunTotals_;
    StoreTotals checkpointSourceTotals_;
    size_t currentSourceIndex_ = 0;
    size_t checkpointSourceIndex_ = static_cast<size_t>(-1);
    std::vector<std::string> damagedJournals_;  // logged once each
};
