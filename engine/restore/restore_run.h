// RestoreRun: a restore of chosen stored paths from one catalog, to their
// original places or below another directory, as of a cut-off time. The
// caller sets the catalog path, the parameters and the selections on its own
// thread, then calls Run on one thread (a worker's, in the window); the
// files are written by workers of its own. CancelRestore may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/settings_file.h"
#include "engine/restore/metadata_apply.h"
#include "engine/restore/restore_places.h"
#include "engine/restore/temporary_target.h"
#include "engine/set/catalog_record.h"
#include "engine/set/stored_data_copy.h"
#include "engine/set/text_sink.h"
#include "frame/log.h"
#include "frame/string_list.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "recordstore/cmydb.h"

class CatalogReader;
class DeletionReader;
struct CopyReport;
struct RestoreFileJob;
class RestoreQueue;
struct RestoreSlot;

// "the catalog is damaged; N files could not be read": how a restore whose
// catalog scan met damage ends (in the log, the status and the tool).
std::string CatalogDamagedText(int64_t unreadable);

// The key of the first `count` names of `target` (its directories, then
// its name), as RestorePlaces keys directories: what a file in flight is
// known by.
std::string TargetKey(const TargetPath& target, size_t count);

struct RestoreCounts {
    int restored = 0;
    int skipped = 0;
    int failed = 0;
    int notReached = 0;  // left alone after a cancel or a failure
    bool cancelled = false;
    // What ended the run before its end (out of memory, say); the
    // counts are those of the files it reached.
    std::string stoppedBy;
    // Catalog rows the scan could not read; 0 when the catalog is sound.
    int64_t unreadable = 0;
};

// What a restore would do, counted before it starts.
struct RestorePreview {
    int files = 0;       // files (not directories) the selections cover as of the cut-off
    uint64_t bytes = 0;  // their sizes
    int existing = 0;    // of them, those with something at their target already
    int newerOnDisk = 0; // of those, the ones modified later than the version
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

class RestoreRun {
public:
    // `settings` gives the drive table (the shares' credentials) and must
    // outlive the run.
    explicit RestoreRun(SettingsFile& settings) : settings_(settings) {}
    ~RestoreRun();
    RestoreRun(const RestoreRun&) = delete;
    RestoreRun& operator=(const RestoreRun&) = delete;

    void SetLogFunction(LogFunction log) { log_ = log; }
    void SetCatalogPath(const std::string& path) { catalogPath_ = path; }
    void SetRestoreParameters(bool toOriginalLocation, bool overwriteExisting,
                              const std::string& targetDirectory,
                              const platform::SystemTime& cutOff);
    StringList& RestoreSelections() { return restoreSelections_; }
    // Restores, of each selection naming a path exactly, its version stored
    // at `backupDate` rather than the one chosen as of the cut-off; 0 goes
    // back to the cut-off.
    void SetPinnedVersion(uint64_t backupDate) { pinnedVersion_ = backupDate; }
    // With overwriting: leaves a file alone whose target was modified later
    // than the version to restore.
    void SetSkipNewerOnDisk(bool skip) { skipNewerOnDisk_ = skip; }
    // Counts what Run would write with the parameters and selections set,
    // looking at the targets without changing anything; CancelRestore ends
    // it early. False (logged) when the catalog cannot be opened or the
    // cut-off is no valid date.
    bool Preview(RestorePreview& out);
    // Where the run shows the file being restored and an unreadable catalog;
    // either may be null. The sinks are called on the run's thread.
    void SetRestoreOutputs(TextSink* progress, TextSink* status);
    // `observer` (may be null) must outlive the restore.
    void SetRestoreObserver(RestoreObserver* observer) { restoreObserver_ = observer; }
    // As root: owners by their stored numbers, not by the stored names.
    void SetNumericOwners(bool numeric) { numericOwners_ = numeric; }

    // Restores every selection. False (logged) when the catalog cannot be
    // opened, the cut-off is no valid date, no target directory is set, or
    // another restore runs on this object; failures of single files are
    // logged and counted.
    bool Run();
    // Any thread: the running (or next) restore stops after the files it is
    // writing, which are completed; the files after them are not touched.
    void CancelRestore() { restoreCancelled_ = true; }
    // What the last Run did.
    const RestoreCounts& LastRestoreCounts() const { return restoreCounts_; }

    // Makes blob file `number` beside the catalog path the open blob store,
    // read only. False (logged) when the catalog path has no "catalog." or
    // the file cannot be opened.
    bool OpenBlobForRestore(int32_t number);
    // Connects the UNC root `root` with the drive table's credentials (true
    // at once for a local root or the share already connected); false logged.
    bool ConnectShare(const std::string& root);
    // Cancels the share connection a restore made, if any.
    void DisconnectShare();

private:
    enum class RestoreOutcome { Restored, Skipped, Failed, Directory };
    bool RestoreAllSelections();
    // Calls `each` for every version the selections choose, in the order the
    // restore takes them; `withExtras`: ExtraEntryOf reads from the scan.
    void ForEachChosenVersion(CatalogReader& catalog, platform::FileTime cutOff,
                              const std::function<void(const CatalogRecord&)>& each, bool withExtras = false);
    // The rows of the pinned version of each selection.
    void ForEachPinnedVersion(CatalogReader& catalog, const std::function<void(const CatalogRecord&)>& each);
    // The files and bytes a restore will take, for its observer.
    void PlanRestore(CatalogReader& catalog, platform::FileTime cutOff);
    // Test hook: KELDRA_TEST_PAUSE_PER_FILE_MS=N, the milliseconds to wait
    // after each file (which is then written before the next is read).
    static int PausePerFileForTests();
    // The reader's side of one row (restore_run.cpp): everything but
    // writing a file, which goes to a worker in `queue`.
    void TakeRestoreRow(const CatalogRecord& row, RestoreQueue& queue);
    RestoreOutcome RestoreVersion(RestoreSlot& slot, RestoreQueue& queue);
    RestoreOutcome RestoreFileVersion(RestoreSlot& slot, const TargetPath& target);
    // Waits for the files in flight when `target` or a directory on its way
    // is one of them.
    void WaitForOverlap(const TargetPath& target, RestoreQueue& queue);
    // A worker's side (or the reader's, `onWorker` false): writes the file
    // of `slot`.
    void WriteRestoreJob(RestoreSlot& slot, bool onWorker);
    // Writes `job` from its read-ahead bytes, or (streamed) from the blob
    // files: the reader's own, or one of `blobReaders_` on a worker.
    RestoreOutcome WriteRestoredFile(const CatalogRecord& row, RestoreFileJob& job, bool onWorker,
                                     const ExtraEntry* extra);
    // The blob files a worker streams a file from; back with GiveBackBlobReader.
    std::unique_ptr<BlobFilesOfCatalog> TakeBlobReader();
    void GiveBackBlobReader(std::unique_ptr<BlobFilesOfCatalog> reader);
    // Back on the reader's thread, in catalog order: log lines, counts and
    // observer calls of a row.
    void ReportRestoreSlot(RestoreSlot& slot, LogFunction log);
    CMyDB* OpenRestoreBlob(int32_t number, std::string& error);
    void LogCopyFailure(const CatalogRecord& row, const CopyReport& report, int writeError,
                        const std::string& target);
    // A link is made on a worker when the queue has them (its slot then
    // carries the job), else here. `fresh`: nothing was looked up at the
    // name, which the run's own directory holds (see RestoreFileJob).
    RestoreOutcome RestoreLinkVersion(RestoreSlot& slot, const TargetPath& target, RestoreQueue& queue);
    RestoreOutcome MakeRestoredLink(const CatalogRecord& row, const platform::DirectoryHandle& directory,
                                    const std::string& name, const std::string& display, const std::string& text,
                                    const ExtraEntry* extra, bool fresh);
    RestoreOutcome RestoreDirectoryVersion(const CatalogRecord& row, const TargetPath& target,
                                           std::shared_ptr<const ExtraEntry> extra);
    // The owners and attributes of the directories, once all is written.
    void ApplyDirectoryExtras();
    // The extension (restore_extension.cpp): the extra table beside the
    // catalog, special files, second names of a file, the exact mode.
    bool OpenExtraForRestore();
    std::shared_ptr<const ExtraEntry> ExtraEntryOf(const CatalogRecord& row);
    RestoreOutcome RestoreSpecialVersion(const CatalogRecord& row, const TargetPath& target, const ExtraEntry& extra);
    // Makes the target a second name of the first name of its file this run
    // restored; false when there is none to link to.
    bool LinkToFirstName(const RestoreSlot& slot, const TargetPath& target, RestoreQueue& queue,
                         RestoreOutcome& outcome);
    // The first name of a hard-linked file, once its outcome is known.
    void NoteFirstName(const RestoreSlot& slot, const TargetPath& target);
    void NoteLinkOutcome(const RestoreSlot& slot);
    // The permission bits to set after the owner, or -1.
    int ExactModeOf(const CatalogRecord& row, const ExtraEntry* extra) const;
    // The row's data as the stored-data copy reads it; false logged.
    bool DataRowOf(const CatalogRecord& row, const ExtraEntry* extra, CatalogRecord& data);
    bool RestoreTargetOf(const CatalogRecord& row, const ExtraEntry* extra, TargetPath& target);
    // The held directory `target` goes into and whether something stands at
    // its name: Failed (logged) or Skipped when the row cannot or need not
    // be written, Restored when it may.
    RestoreOutcome PrepareTarget(const CatalogRecord& row, const TargetPath& target,
                                 const platform::DirectoryHandle*& directory, bool& exists);
    bool PositionBlobRow(const CatalogRecord& row);
    // Steps the blob store to its next row: true when that row has `recId`.
    bool NextBlobRowIs(int32_t recId);
    // Writes the stored bytes of `row` (its blob row positioned) to `out`;
    // false logged.
    bool CopyVersionData(const CatalogRecord& row, platform::File& out, const std::string& target);
    template <typename... Args>
    void Log(const char* format, Args... args) const {
        if (log_) log_(format, args...);
    }

    SettingsFile& settings_;
    LogFunction log_ = nullptr;
    bool numericOwners_ = false;
    std::string catalogPath_;
    CMyDB blobStore_;  // the blob file being read, number openBlobNumber_
    int32_t openBlobNumber_ = -1;

    // Parameters, set before Run.
    bool restoreToOriginal_ = true;
    bool overwriteExisting_ = false;
    std::string restoreTarget_;
    platform::SystemTime cutOffTime_{};
    uint64_t pinnedVersion_ = 0;
    bool skipNewerOnDisk_ = false;
    StringList restoreSelections_;
    TextSink* progress_ = nullptr;
    TextSink* status_ = nullptr;
    RestoreObserver* restoreObserver_ = nullptr;

    // The run's state, on the run's thread.
    std::string connectedShare_;
    std::string systemMessage_;  // the reason of the last failed share connection
    RestorePlaces restorePlaces_;
    unsigned defaultFileMode_ = 0644;
    unsigned keptModeBits_ = 0755;  // what the umask lets through
    std::unordered_map<size_t, int> restoreInFlight_;  // key hashes of files at workers
    int restorePause_ = 0;
    std::vector<std::string> restoreLines_;  // logged between rows, waiting for their turn
    RestoreCounts restoreCounts_;
    // The extension, on the run's thread but for metadata_, which the
    // workers use too.
    std::unique_ptr<CMyDB> extraTable_;  // null: the set has none
    // The deletions of the scan under way, which also hold the metadata
    // entries of the key being taken; null outside a scan.
    DeletionReader* scanExtras_ = nullptr;
    MetadataApply metadata_;
    struct FirstName {
        std::string file;  // its row's "File"
        std::shared_ptr<const platform::DirectoryHandle> directory;
        std::string name;
        bool restored = false;
    };
    std::unordered_map<uint64_t, FirstName> firstNames_;  // by link group
    struct DirectoryExtra {
        TargetPath target;
        std::string file;
        std::shared_ptr<const ExtraEntry> extra;
    };
    std::vector<DirectoryExtra> directoryExtras_;
    // Blob files open for the workers' streamed files, kept for the next one.
    std::mutex blobReadersMutex_;
    std::vector<std::unique_ptr<BlobFilesOfCatalog>> blobReaders_;
    std::atomic<bool> restoreRunning_{false};
    std::atomic<bool> restoreCancelled_{false};
};
