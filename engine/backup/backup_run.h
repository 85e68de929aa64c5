// BackupRun: the backup run of one job on its set. It is filled in with the
// job and its sources, RunJob is called once, and destroying it closes the
// set. The calls are made on one thread; the run's own workers (compression,
// listings made ahead) never call back into it.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/settings_file.h"
#include "engine/backup/catalog_cursor.h"
#include "engine/set/catalog_record.h"
#include "engine/set/catalog_schema.h"
#include "engine/backup/directory_prefetch.h"
#include "engine/backup/exclude_rules.h"
#include "engine/set/extra_table.h"
#include "engine/backup/piece_writer.h"
#include "engine/backup/store_pipeline.h"
#include "engine/backup/zstd_stream.h"
#include "engine/set/stored_chain.h"
#include "engine/backup/run_preview.h"
#include "engine/backup/run_status.h"
#include "frame/log.h"
#include "frame/string_list.h"
#include "platform/file_metadata.h"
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

class CatalogReaders;
class DirectoryPrefetch;

class BackupRun {
public:
    // `settings` is read for the job's schedule, drives and selections and
    // must outlive the run.
    explicit BackupRun(SettingsFile& settings);
    ~BackupRun();
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    void SetLogFunction(LogFunction log) { log_ = log; }

    void SetJobNumber(int32_t number) { jobNumber_ = number; }
    void SetJobName(const std::string& name) { jobName_ = name; }
    // Null selects the program directory.
    void SetBackupDirectory(const std::string* directory);
    void ClearSources();
    // A selection the caller could not make a source of (ClearSources
    // forgets them): the run counts it among what it left out.
    void AddUnusableSelection(const std::string& text);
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
    // failure, a deflate error, no memory or file handle left): the exit
    // status 1 of "keldra -J N". A day without backup is no failure.
    bool RunFailed() const { return runFailed_; }
    // True when the last RunJob found another run of the job holding its lock.
    bool AlreadyRunning() const { return alreadyRunning_; }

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
    // The kind the next RunJob does in place of the schedule's decision for
    // today (a run made up for a missed slot does the slot's kind);
    // BACKUP_NONE: decide from the schedule.
    void SetBackupKind(BackupKind kind) { kindOverride_ = kind; }
    // Called by RunJob once the job's lock is held, before the set is
    // opened: whatever must happen only while no other run of the job goes
    // on (recording the slot a run serves). False ends the run there, with
    // nothing logged, as on a day without backup. Empty: none.
    using LockedHook = std::function<bool(BackupKind kind)>;
    void SetLockedHook(LockedHook hook) { lockedHook_ = std::move(hook); }
    // The progress of the current or last run, as kept in the status file.
    const RunStatus& Status() const { return runStatus_; }

    // What RunJob would take of the job's sources and what its rules leave
    // out, by the same walk, into `preview`; nothing is stored, and the set,
    // its lock and status files are not touched. Problems of the walk go to
    // the log function. False when the walk stopped (no file handle left);
    // a walk ended by the preview's stop flag is no failure.
    bool PreviewJob(RunPreview& preview);

    // Rotates when due, opens or creates the catalog, scans it and opens the
    // current blob file. False (logged) when the catalog or blob file cannot
    // be opened.
    bool OpenBackupSet();
    // Opens or creates the blob file with the current number for writing;
    // false with the store's error text kept in the blob store.
    bool OpenBlobStore();

    // For callers that inspect a run's outcome.
    const std::string& JobName() const { return jobName_; }
    const std::string& BackupDirectory() const { return backupDirectory_; }
    const StoreTotals& RunTotals() const { return runTotals_; }
    int32_t LastRecordId() const { return lastRecordId_; }
    int32_t CurrentBlobNumber() const { return currentBlobNumber_; }

private:
    // OpenBackupSet but for the wait for a read of the extra table ahead.
    bool OpenBackupSetTables();
    void RotateBackupSet();
    // After a finished full: the copies the job no longer keeps go.
    void PruneKeptSets();
    // Plays back each blob file's journal on its own, before the catalog.
    void RecoverBlobFiles();
    // Logs a damaged journal, once for each table.
    void LogDamagedJournal(const std::string& tablePath);
    // Logs that the set is damaged and keeps the first such text as the
    // reason the status file gives for the failed run.
    void ReportDamagedSet(const std::string& text);
    // False (logged) when the catalog cannot be read to its end.
    bool ScanCatalog();
    // Stops the run on a damaged catalog met by a lookup: back to the last
    // checkpoint, so that nothing is written on top of the damage.
    void StopOnDamagedCatalog(const std::string& path);
    void FindLastBlobFile();
    bool LockJob();
    void BackupAllSources();
    void BackupSourceAt(size_t index);
    // The walk (backup_run.cpp) holds every directory it lists open, and
    // opens what is in it from there, never through a link: a directory
    // swapped for a link meanwhile is logged as changed, not followed.
    void WalkSource(const std::string& path);
    bool OpenSourceParent(const BackupSource& source, platform::DirectoryHandle& parent, std::string& name);
    // `unchanged`: the listing thread's test found the entry unchanged (see
    // ListedDirectory), which holds while UnchangedTestsHold.
    void WalkDirectory(const std::string& path, const platform::FileInfo& entry,
                       const platform::DirectoryHandle& parent, bool unchanged);
    void WalkEntries(const std::string& directory, const platform::FileInfo* info, ListedDirectory listing,
                     bool unchanged = false);
    void WalkEntry(const std::string& directory, const std::shared_ptr<const platform::DirectoryHandle>& handle,
                   const platform::FileInfo& entry, bool unchanged);
    bool WalkSingleFile(const std::string& path, const platform::FileInfo& info,
                        const std::shared_ptr<const platform::DirectoryHandle>& directory);
    // "Skipped %s: it changed while the backup ran".
    void LogChangedEntry(const std::string& path);
    // Deletion entries for what `directory`'s whole listing no longer holds
    // (deletion_records.cpp).
    void RecordDeletionsIn(const std::string& directory, const std::vector<platform::FileInfo>& entries);
    // The unchanged test of a listing's entries and its check for paths
    // gone (unchanged_listing.cpp), made on the listing thread that read it
    // with a catalog reader of its own.
    // Only what needs no file read and no table of the run's: the rest is
    // left to the walk's own test.
    void TestListing(const std::string& directory, ListedDirectory& listing) const;
    // `path`: room for the entry's path, reused from one row to the next.
    bool ShowsUnchanged(const CatalogEntry& row, const std::string& prefix, const platform::FileInfo& entry,
                        std::string& path) const;
    // Whether what the listing threads' tests find is taken: while their
    // readers are open. The rows the run adds meanwhile are of paths the
    // walk went past, and a row it adds never turns a version shown
    // unchanged into a changed one; a deletion it records is of a path
    // whose directory's listing no longer holds it.
    bool UnchangedTestsHold() const;
    // Called before a checkpoint (with readers open the catalog's journal
    // could not be emptied, and would grow with every page the run writes)
    // and when the run stops: the listing threads' tests end, and their
    // readers close.
    void EndListingTests();
    // Opens or creates the extra table; false (logged once) when it cannot.
    bool ExtraTableReady();
    // The run's own entry in the extra table: when it began and ended, and
    // what it stored.
    void RecordRun();
    // Whether `path` was recorded gone after its row stored at `backupDate`:
    // then an unchanged file (moved away and back) is stored again, so that
    // its new row outlives the deletion.
    bool RecordedGoneSince(const std::string& path, uint64_t backupDate);
    bool SkipsName(const std::string& name) const;
    // The job's exclude rules (walk_excludes.cpp), read from the settings.
    void LoadExcludes();
    // The job's drives, schedule, selections and rules, as a run and a preview read them.
    void LoadJobSettings();
    // The rule that leaves out the entry at stored path `path`; null when
    // it is backed up. Workers call it too: it reads only what the run set
    // before the walk.
    const std::string* ExcludingRule(const std::string& path, bool isDirectory) const;
    // True (counted, and logged for a directory) when the job leaves out
    // the entry `entry` at `path`.
    bool Excludes(const std::string& path, const platform::FileInfo& entry);
    // Whether a listed directory holds a CACHEDIR.TAG the job skips; the
    // first answers without reading it, for the listing workers.
    bool MayBeCacheDirectory(const ListedDirectory& listing) const;
    bool IsCacheDirectory(const ListedDirectory& listing) const;
    // An entry the job leaves out: logged "Excluded <reason>: <native
    // path>" by a run, kept by a preview (run_preview.cpp).
    void ReportExcluded(const std::string& path, const std::string& reason, bool directory);
    // A file the walk takes, counted by a preview in place of storing it.
    void PreviewFile(const std::string& directory, const platform::FileInfo& entry);
    bool DescendsInto(const std::string& directory, const platform::FileInfo& entry, std::string& path) const;
    bool NeedsBackup(const std::string& path, const platform::FileInfo& entry,
                     const platform::DirectoryHandle* holder, const std::string& name);
    // A file of the walk: stored when needed, counted, reported; the stop
    // request is taken up here, between files.
    void VisitFile(const std::string& directory, const std::shared_ptr<const platform::DirectoryHandle>& handle,
                   const platform::FileInfo& entry, bool unchanged = false);
    // Counts what the run was asked to back up and leaves out, for the
    // status file and the exit status (run_progress.cpp).
    void LeaveOut(LeftOutKind kind, const std::string& text);
    // "<path> (<errno>, <text>)", the form of the log lines.
    static std::string WithError(const std::string& path, int error);
    // A selection that cannot be reached: a share root that does not open,
    // a path that names nothing, or a directory that cannot be listed.
    void LeaveOutSource(const std::string& path, int error, bool atRoot);
    // The status file (run_progress.cpp).
    void BeginStatus();
    void EndStatus(const char* state);
    void ReportStatus(bool force);
    void WriteStatusFile();
    // Stores a file or a link found in `directory`, held by `handle`.
    bool StoreFile(const std::string& directory, const std::shared_ptr<const platform::DirectoryHandle>& handle,
                   const platform::FileInfo& entry, bool unchanged);
    // A directory's own row, in walk order like the files; `handle` holds
    // the directory itself, as listed.
    bool StoreDirectory(const std::string& path, const platform::FileInfo& entry,
                        const std::shared_ptr<const platform::DirectoryHandle>& handle, bool unchanged);
    // The steps of storing an entry after the unchanged test, on the
    // writer's side. `compress`: the default level; otherwise level 0.
    // `directory` holds the entry (a directory's own row: the directory).
    // `attempt`: the first read's number among kReadAttempts (a file read
    // once already by the workers changed meanwhile).
    bool StoreNow(const std::string& path, const platform::DirectoryHandle* directory,
                  const platform::FileInfo& entry, bool compress, int attempt = 1);
    // `read`: what a worker read of the entry ahead (null: read here).
    bool StoreDirectoryNow(const std::string& path, const platform::DirectoryHandle* directory,
                           const platform::FileInfo& entry, ReadAttributes* read = nullptr);
    bool StoreLinkNow(const std::string& path, const platform::DirectoryHandle& directory,
                      const platform::FileInfo& entry, PendingFile* read = nullptr);
    // A Direct entry whose metadata a worker read (StorePipeline::SubmitReadAhead).
    bool StoreReadAhead(PendingFile& file);
    // "Problem opening file: %s", or the entry changed since it was listed.
    void LogOpenFailure(const std::string& path, int error);
    // Store pipeline (store_file.cpp): the walk hands a file over, the
    // writer takes results back in walk order.
    bool HandOver(const std::string& path, std::shared_ptr<const platform::DirectoryHandle> directory,
                  const platform::FileInfo& entry, bool compress);
    bool ReadBlocks(PendingFile& file);
    bool SubmitBlockReads(PendingFile& file, std::unique_ptr<platform::File> opened);
    bool TakeReadBlock(PendingFile& file, StorePart& part);
    void EndBlockReads(PendingFile& file);
    // Stores the oldest pending file; false when it is not ready and `wait`
    // is off (or it still waits for blocks the walk has to read).
    bool CommitHead(bool wait);
    bool CommitWhole(PendingFile& file);
    bool CommitBlocks(PendingFile& file, bool wait);
    // Stores every pending file whose results are ready, in order.
    void CommitReady();
    // Stores every pending file, waiting for them.
    void CommitAll();
    bool TakeOnlyPart(PendingFile& file, bool wait);
    void WaitForRoom(size_t extra = 0);
    size_t ExtraCompressorBytes(const PendingFile& file) const;
    // `counted` off: a file stored as read that changed meanwhile, which
    // counts among the files left out.
    void AddStoredTotals(const StoredChain& stored, bool counted = true);
    // A read of a file that changed meanwhile: its blob rows stay, named by
    // no catalog row, and count towards the blob file's size.
    void LeaveBlobRowBehind(const StoredChain& stored);
    // Reads a large file's blocks again while it changes as they are read.
    bool ReadBlocksUntilStill(PendingFile& first);
    // A file's catalog row, its totals and, when it changed while it was
    // read, the mark and the log line of that.
    bool InsertFileRow(const std::string& path, const platform::FileInfo& entry, int32_t compressed,
                       const StoredChain& stored, bool changedWhileRead,
                       ReadAttributes* attributes = nullptr);
    static std::string FormatForLog(const char* format, ...);
    void DeferLog(std::string text) const;
    bool DefersLogs() const { return walking_ && !committing_ && pipeline_ && pipeline_->HasPending(); }
    bool MakeRoomInBlobFile(const std::string& path, const platform::FileInfo& entry,
                            uint64_t storedBound);
    bool StartNextBlobFile(const std::string& path);
    // `zstd`, when given, asks for a large file's zstd frame (zstd_stream.h)
    // and gets how it came out.
    bool WriteBlobRecord(const std::string& path, platform::File& file, bool compress,
                         uint64_t limit, StoredChain& stored, ZstdOutcome* zstd = nullptr);
    // Whether a file of this size is stored as a zstd frame streamed by the writer.
    bool StoreShortZstdAsBlocks(const std::string& path, platform::File& file, const platform::FileInfo& entry,
                                StoredChain& stored);
    bool StreamsZstd(bool compress, uint64_t size) const {
        return compress && compression_.codec == Codec::Zstd && size > kZstdWholeLimit;
    }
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
    // The same for a large block's bytes, which the blob file may take
    // (`bytes` left empty) and write on a thread of its own.
    bool AppendToBlobRow(StoredChain& stored, std::vector<unsigned char>& bytes);
    bool ContinueInNextBlobFile(StoredChain& stored);
    bool EndBlobRow(StoredChain& stored, const std::string& path);
    void LogShortRead(const std::string& path, int readError, uint64_t nativeBytes,
                      uint64_t limit);
    // `compressed`: the row's "Compressed" value; `ranges`: the data ranges
    // of a file stored as those alone; `attributes`: its extended attributes,
    // read through the open file or its directory's handle (null: none).
    bool InsertCatalogRow(const std::string& path, const platform::FileInfo& entry,
                          int32_t compressed, const StoredChain& stored,
                          const std::vector<DataRange>* ranges = nullptr,
                          ReadAttributes* attributes = nullptr);
    // The extension (file_metadata.cpp): what the catalog row cannot hold.
    // Opens the extra table, making it when `create`; false logged.
    bool OpenExtraTable(bool create);
    // Reads the extra table once, for the unchanged test and the deletions
    // it records (latestDeletions_), or takes what a read ahead found.
    bool LoadExtraIndex();
    // What LoadExtraIndex reads; `whole` when every row was reached.
    struct ExtraIndex {
        std::unordered_map<uint64_t, uint64_t> changeDates;
        std::unordered_map<std::string, uint64_t> deletions;
        bool whole = false;
    };
    // With `meeting`, one of two readers that meet in the middle (from the
    // first entry, or from the last when `backward`).
    struct IndexMeeting;
    static void ReadExtraIndex(CMyDB& extra, ExtraIndex& index, IndexMeeting* meeting = nullptr,
                               bool backward = false);
    // Starts reading the extra table's index on two other threads, with a
    // reader each, while this one scans the catalog. Only for a table that
    // has no journal left: a reader sees it then as the run's open will.
    void ReadExtraIndexAhead();
    // Whether the owner, group, attributes and kind of the file behind
    // `entry` are those stored with `row`.
    // `entry`'s attributes are read through `holder` (`name` in it, "": itself).
    bool MetadataUnchanged(const CatalogEntry& row, const platform::FileInfo& entry,
                           const platform::DirectoryHandle* holder, const std::string& name);
    // What the listing and the extra table's index read at open tell of it:
    // unchanged, changed, or to be read (the file's extended attributes,
    // and its extra entry when it has one). Listing threads call it too.
    // `withRunEntries` off (the listing threads): only the entries of the
    // set as opened, which are all a row read then can have.
    enum class MetadataVerdict { Unchanged, Changed, ReadAttributes, ReadEntry };
    void FoldRunChangeDates();
    MetadataVerdict MetadataFromListing(const CatalogEntry& row, const platform::FileInfo& entry,
                                        bool withRunEntries) const;
    // Whether a row of `entry` gets an entry for what the listing tells.
    bool ListingNeedsEntry(const platform::FileInfo& entry) const;
    // Writes the row's entry when it needs one; false when the run stopped.
    // `file` and `fullPath`: the row's CatalogTextOf(path).
    bool WriteExtraEntry(const std::string& path, const std::string& file, std::string&& fullPath,
                         const platform::FileInfo& entry, uint64_t backupDate,
                         const std::vector<DataRange>* ranges, ReadAttributes* attributes);
    // The walk's path of `name` in `directory`: the stored path, or where
    // that cannot hold it the exact native path; "" on a share then
    // (long_paths.cpp).
    std::string ChildPath(const std::string& directory, const std::string& name) const;
    // The catalog's "File" for a walk path, and the full path the entry keeps
    // for a marked one.
    std::string CatalogTextOf(const std::string& path, std::string& fullPath) const;
    // "BackupDate" for a new row: now, but above every row the set holds.
    uint64_t NextBackupDate();
    // A sparse file's data ranges, read from the open file, when it is to
    // be stored as those alone.
    bool SparseRangesOf(platform::File& file, const platform::FileInfo& entry, std::vector<DataRange>& ranges) const;
    bool StoreRangesNow(const std::string& path, platform::File& file, const platform::FileInfo& entry,
                        bool compress, const std::vector<DataRange>& ranges, ReadAttributes& attributes);
    bool StoreSpecialNow(const std::string& path, const platform::DirectoryHandle& directory,
                         const platform::FileInfo& entry);
    // The extended attributes of `name` in `directory` ("": the directory
    // itself), read through the handle, never by path.
    static int ReadAttributesOf(const platform::DirectoryHandle* directory, const std::string& name,
                                std::vector<std::pair<std::string, std::string>>& list);
    bool NoCompressionFor(const std::string& name) const;
    bool BuffersReady();
    // Ends the run after a failure that was logged: no further file is
    // stored, and both stores are closed. `why` (the first kept) is the
    // reason the status file gives.
    void StopRun(const std::string& why = std::string());
    // StopRun for a failure of the machine rather than of one file (out of
    // memory, of file handles, a compression stream that cannot be set up),
    // named in the run's last line "Job '...' stopped: <reason>".
    void StopRunFor(const std::string& reason);
    // True (the run stopped) when `error` of opening a file or directory
    // means the process has no handle left: every later file would fail
    // the same way, and a run that went on would pass for complete.
    bool StopsOnOpenError(int error);
    // True (the run stopped) when a worker's task failed with `failure`: out
    // of memory stops the run; anything else is thrown on this thread.
    bool StopsOnTaskFailure(const std::exception_ptr& failure);
    void CloseStores();
    // Crash safety (checkpoints.cpp): both stores to disk, blob file first,
    // so that a catalog row never outlives its blob row.
    void CheckpointIfDue();
    void Checkpoint();
    // After a failure of the file layer: both stores go back to their last
    // checkpoints, and the run stops.
    void DiscardStores();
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
    // The extra table: opened with the set when it exists, made when the
    // run first has an entry for it (a set that needs none stays plain).
    CMyDB extra_;
    bool extraUnavailable_ = false;  // it could not be opened or made: no deletions recorded
    // Of every entry the set held at open: a hash of its path and stamp,
    // and its "ChangeDate". Not changed during the walk, when the listing
    // threads read it: the run's own entries go to runChangeDates_.
    std::unordered_map<uint64_t, uint64_t> extraChangeDates_;
    std::unordered_map<uint64_t, uint64_t> runChangeDates_;
    // The run's entries not yet in runChangeDates_, in the order written:
    // a map insert per stored row took the writer about 4% of its time, and
    // a first backup never looks one up. Folded in before a look-up.
    std::vector<std::pair<uint64_t, uint64_t>> runChangeDatesToFold_;
    std::future<ExtraIndex> extraIndexAhead_;  // ReadExtraIndexAhead's, until taken
    uint64_t latestBackupDate_ = 0;  // the highest "BackupDate" of the set
    // The run's user and group, asked once: the unchanged test compares
    // every file's with them.
    const uint32_t runUser_ = platform::EffectiveUser();
    const uint32_t runGroup_ = platform::EffectiveGroup();
    uint64_t runStarted_ = 0;  // local FILETIME, as "BackupDate"
    int64_t catalogRowsAtStart_ = 0;
    int64_t deletionsRecorded_ = 0;
    // The latest deletion of each path the extra table records gone, read
    // with the extra table's index at the start (and then not changed:
    // the listing threads read it), else on first use into runDeletions_,
    // which also takes the deletions this run records.
    std::unordered_map<std::string, uint64_t> latestDeletions_;
    std::unordered_map<std::string, uint64_t> runDeletions_;
    bool deletionsRead_ = false;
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
    SettingsFile& settings_;
    BackupKind backupKind_ = BACKUP_NONE;

    LogFunction log_ = nullptr;
    int32_t jobNumber_ = 0;
    bool compressDefault_ = true;
    BackupSource currentSource_;

    // Run state of this implementation.
    std::unique_ptr<platform::File> runLock_;
    std::vector<char> readBuffer_;
    std::vector<unsigned char> outputBuffer_;
    ReusableDeflate deflater_;
    Compression compression_;  // the job's, read at the start of the run
    BufferCodec codec_;
    BlockDeflater blockDeflater_;
    std::unique_ptr<ZstdStream> zstdStream_;  // made for the first large file of a zstd job
    std::unique_ptr<StorePipeline> pipeline_;
    DirectoryPrefetch* prefetch_ = nullptr;  // the listings of the source being walked, if made ahead
    CatalogReaders* catalogReaders_ = nullptr;  // the listing threads', while they test
    // Threads that make pieces of large directories' tests, at most a few
    // at once: each may hold a catalog reader of its own.
    mutable std::atomic<size_t> testPieceThreads_{0};
    bool listingTestsEnded_ = false;  // EndListingTests was called in this run
    bool walking_ = false;
    bool committing_ = false;
    uint64_t blobRowLimit_ = kBlobRowLimit;  // lowered by a test hook
    bool skipDotNames_ = false;
    ExcludeRules excludeRules_;
    bool skipCacheDirectories_ = false;
    uint64_t skipLargerThan_ = 0;  // bytes; 0: no limit
    std::string sourceRoot_;       // the stored path of the selection being walked
    RunPreview* preview_ = nullptr;  // set while PreviewJob walks: nothing is stored
    bool stopped_ = false;
    bool setWritten_ = false;  // a row went into a table: the run syncs the directory at its end
    std::chrono::steady_clock::time_point lastCheckpoint_{};
    int filesSinceCheckpoint_ = 0;
    bool compressionFailed_ = false;
    std::string stopReason_;  // the first StopRunFor's
    std::string failureReason_;  // the first StopRun's, or the failure that ended the run
    std::vector<std::string> unusableSelections_;
    int lastReadError_ = 0;  // of the last file WriteBlobRecord read
    bool frameCutShort_ = false;  // its zstd frame could not end (ZstdOutcome::Short)

    // Progress and the clean stop.
    RunObserver* observer_ = nullptr;
    BackupKind kindOverride_ = BACKUP_NONE;
    LockedHook lockedHook_;
    RunStatus runStatus_;
    bool statusBegun_ = false;
    bool statusWriteFailed_ = false;
    std::string setDamage_;              // this run found the set damaged: why
    int64_t previousDamagedSince_ = 0;   // from the status file of the run before
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point lastReport_{};
    bool runFailed_ = false;
    bool alreadyRunning_ = false;
    // What the set keeps: the totals as of the last checkpoint, for the
    // summary after a rollback.
    StoreTotals checkpointRunTotals_;
    StoreTotals checkpointSourceTotals_;
    size_t currentSourceIndex_ = 0;
    size_t checkpointSourceIndex_ = static_cast<size_t>(-1);
    std::vector<std::string> damagedJournals_;  // logged once each
};
