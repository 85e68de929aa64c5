// Opening a backup set for a run: rotation, catalog, scan, blob files.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "engine/backup/backup_run.h"
#include "engine/backup/kept_sets.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_record.h"
#include "engine/set/extra_table.h"
#include "platform/system_error.h"
#include "platform/table_journal.h"
#include "recordstore/table_check.h"

namespace {

constexpr int kOpenForBackup = DB_MODE_SHARED | DB_MODE_READWRITE;  // 0x42
constexpr int kOpenForRestore = DB_MODE_SHARED | DB_MODE_READ;      // 0x40

// Creates a new table at `path` under a temporary name and renames it into
// place, so that a failed or interrupted creation leaves no half-made table
// for later runs to stumble over. Failures show when the file is opened.
void CreateTable(CMyDB& store, const std::string& path, bool (*defineSchema)(CMyDB&)) {
    const std::string temporary = path + ".new";
    platform::RemoveFile(temporary);
    bool created = false;
    try {
        created = defineSchema(store) && store.CreateDB(temporary.c_str(), nullptr);
        store.CloseDB();
    } catch (const std::exception&) {
        created = false;  // the store has closed itself
    }
    // A journal left at the new table's name belongs to no table: it must
    // never be played back onto this one.
    if (created) platform::RemoveFile(platform::JournalPathOf(path));
    if (!created || platform::RenameFile(temporary, path) != 0) platform::RemoveFile(temporary);
}

}  // namespace

// A journal that cannot be played back whole is kept as it is, and so is its
// table: what the journal still holds is all that can bring the table back.
void BackupRun::LogDamagedJournal(const std::string& tablePath) {
    if (std::find(damagedJournals_.begin(), damagedJournals_.end(), tablePath) != damagedJournals_.end()) return;
    damagedJournals_.push_back(tablePath);
    ReportDamagedSet("The journal of " + tablePath + " is damaged; the table was not changed");
}

void BackupRun::ReportDamagedSet(const std::string& text) {
    Log("%s", text.c_str());
    if (setDamage_.empty()) setDamage_ = text;
}

// Each table's journal is played back on its own, before the catalog is
// looked at: damage in one table must not keep another from returning to
// its last checkpoint (a blob file whose pages were overwritten, say, read
// half-updated by every later reader or salvage).
void BackupRun::RecoverBlobFiles() {
    const std::string catalog = CatalogPathOf(backupDirectory_, jobName_);
    for (const std::string& name : SetFilesIn(backupDirectory_, jobName_)) {
        const std::string path = JoinStoredPath(backupDirectory_, name);
        if (path == catalog || !platform::PathExists(platform::JournalPathOf(path))) continue;
        CMyDB table;
        try {
            if (table.OpenDB(path.c_str(), kOpenForBackup)) table.CloseDB();
            else if (table.GetOpenError() == EBADMSG) LogDamagedJournal(path);
        } catch (const std::exception&) {
            // Reported when the run opens the file itself.
        }
    }
}

bool BackupRun::OpenBackupSet() {
    const bool opened = OpenBackupSetTables();
    extraIndexAhead_ = {};  // a read ahead not taken is waited for here
    return opened;
}

bool BackupRun::OpenBackupSetTables() {
    RotateBackupSet();
    RecoverBlobFiles();
    const std::string path = CatalogPathOf(backupDirectory_, jobName_);
    if (!platform::PathExists(path)) {
        CreateTable(catalog_, path, DefineCatalogSchema);
        platform::SyncDirectory(backupDirectory_);  // the new name outlives a power loss
    }
    if (!catalog_.OpenDB(path.c_str(), kOpenForBackup)) {
        if (catalog_.GetOpenError() == EBADMSG) return LogDamagedJournal(path), false;
        Log("problem opening catalog file (%s, %s)", path.c_str(), catalog_.GetErrMsg());
        return false;
    }
    // Rows are never written into a table that is not laid out as a catalog.
    if (!HasCatalogLayout(catalog_)) {
        Log("problem opening catalog file (%s, %s)", path.c_str(), "the table is not a catalog");
        catalog_.CloseDB();
        return false;
    }
    // Rows written on top of damage would be lost with it, or spread it.
    if (const std::vector<std::string> problems = recordstore::CheckTableHeader(path.c_str()); !problems.empty()) {
        // A check that could not open the file (out of handles) found no damage.
        if (problems.front().rfind("cannot open the table", 0) == 0)
            Log("problem opening catalog file (%s, %s)", path.c_str(), problems.front().c_str());
        else
            ReportDamagedSet("The catalog " + path + " is damaged (" + problems.front() + "); the run stops");
        return false;
    }
    ReadExtraIndexAhead();
    if (!ScanCatalog()) return false;
    // A new, empty blob file in place of one the catalog names would hide
    // the loss.
    if (currentBlobRows_ > 0 && !platform::PathExists(BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_))) {
        ReportDamagedSet("The blob file " + BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_) +
                         " is missing, but the catalog names it; the run stops");
        return false;
    }
    FindLastBlobFile();
    if (platform::PathExists(ExtraPathOf(backupDirectory_, jobName_)) && !OpenExtraTable(false)) return false;
    Log("RecId: %d, BlobTableId: %d", lastRecordId_, currentBlobNumber_);
    Log("TotalSize: %I64u, TotalCompressed: %I64u", static_cast<unsigned long long>(setNativeTotal_),
        static_cast<unsigned long long>(setStoredTotal_));
    if (!OpenBlobStore()) {
        Log("Problem opening files file");
        return false;
    }
    return true;
}

// A rotation that a crash or power cut stopped is finished first, whatever
// the day; a full that keeps copies then moves the set aside (kept_sets.h).
void BackupRun::RotateBackupSet() {
    KeptSets kept(backupDirectory_, jobName_, log_);
    if (kept.FinishStoppedRotation()) return;
    if (backupKind_ != BACKUP_FULL || settings_.FullSetsKept() < 2) return;
    kept.RotateBeforeFull();
}

bool BackupRun::ScanCatalog() {
    lastRecordId_ = 0;
    currentBlobNumber_ = 0;
    setNativeTotal_ = setStoredTotal_ = 0;
    blobNativeTotal_ = blobStoredTotal_ = 0;
    currentBlobRows_ = 0;
    latestBackupDate_ = 0;
    catalogCursor_.Reset();
    CatalogEntry row{};
    for (bool found = catalog_.GetFirst(0, &row, sizeof row); found;
         found = catalog_.GetNext(0, &row, sizeof row)) {
        // The row is packed: copy its fields out before std::max binds them.
        const auto recId = row.recId;
        const uint64_t backupDate = row.backupDate;
        lastRecordId_ = std::max(lastRecordId_, recId);
        latestBackupDate_ = std::max(latestBackupDate_, backupDate);
        setNativeTotal_ += row.fileSize;
        setStoredTotal_ += row.compressedSize;
        if (row.blobNumber > currentBlobNumber_) {
            currentBlobNumber_ = row.blobNumber;
            blobNativeTotal_ = blobStoredTotal_ = 0;
            currentBlobRows_ = 0;
        }
        if (row.blobNumber == currentBlobNumber_) {
            if (row.blobNumber > 0) ++currentBlobRows_;  // directory rows name no blob file
            blobNativeTotal_ += row.fileSize;
            blobStoredTotal_ += row.compressedSize;
        }
    }
    if (catalog_.LastMoveDamaged()) {
        ReportDamagedSet("The catalog " + CatalogPathOf(backupDirectory_, jobName_) + " is damaged (" +
                         catalog_.GetErrMsg() + "); the run stops");
        return false;
    }
    if (currentBlobNumber_ == 0) currentBlobNumber_ = 1;
    return true;
}

// The catalog names the first blob file of each version only: a version
// continued across blob files, or a stopped run, may have written files past
// the largest number it names. The run goes on in the last one, with its
// totals taken from its rows, and gives out no RecId that any of them holds
// (a part of a version that never got its catalog row is named by nothing,
// and must stay so).
void BackupRun::FindLastBlobFile() {
    int32_t last = currentBlobNumber_;
    while (platform::IsRegularFile(BlobPathOf(backupDirectory_, jobName_, last + 1))) ++last;
    if (last == currentBlobNumber_) return;
    uint64_t storedInLast = 0;
    for (int32_t number = currentBlobNumber_; number <= last; ++number) {
        CMyDB blobs;
        const std::string path = BlobPathOf(backupDirectory_, jobName_, number);
        if (!blobs.OpenDB(path.c_str(), kOpenForRestore)) continue;
        int32_t largest = 0;
        if (blobs.GetLast(kBlobRecIdField) && blobs.GetField(&largest, kBlobRecIdField))
            lastRecordId_ = std::max(lastRecordId_, largest);
        if (number != last) continue;
        for (bool found = blobs.GetFirst(kBlobRecIdField); found; found = blobs.GetNext(kBlobRecIdField))
            storedInLast += static_cast<uint64_t>(std::max(0, blobs.GetChunkSize(kBlobDataField)));
    }
    currentBlobNumber_ = last;
    blobNativeTotal_ = 0;
    blobStoredTotal_ = storedInLast;
}

// The extra table is made when the first row needs an entry, so that a set
// that needs none stays as earlier versions wrote it.
bool BackupRun::OpenExtraTable(bool create) {
    // The read ahead's reader is gone before the table is opened for writing.
    if (extraIndexAhead_.valid()) extraIndexAhead_.wait();
    const std::string path = ExtraPathOf(backupDirectory_, jobName_);
    if (create && !platform::PathExists(path)) {
        CreateTable(extra_, path, DefineExtraSchema);
        platform::SyncDirectory(backupDirectory_);
    }
    if (!extra_.OpenDB(path.c_str(), kOpenForBackup)) {
        if (extra_.GetOpenError() == EBADMSG) return LogDamagedJournal(path), false;
        Log("Problem opening the extra table (%s, %s)", path.c_str(), extra_.GetErrMsg());
        StopsOnOpenError(extra_.GetOpenError());
        return false;
    }
    if (!HasExtraLayout(extra_)) {
        Log("Problem opening the extra table (%s, %s)", path.c_str(), "the table is not an extra table");
        extra_.CloseDB();
        return false;
    }
    if (const std::vector<std::string> problems = recordstore::CheckTableHeader(path.c_str()); !problems.empty()) {
        extra_.CloseDB();
        // A check that could not open the file (out of handles) found no damage.
        if (problems.front().rfind("cannot open the table", 0) != 0) {
            Log("The extra table %s is damaged (%s); the run stops", path.c_str(), problems.front().c_str());
            return false;
        }
        Log("Problem opening the extra table (%s, %s)", path.c_str(), problems.front().c_str());
        if (problems.front().find("Too many open files") != std::string::npos) StopsOnOpenError(EMFILE);
        return false;
    }
    return create || LoadExtraIndex();
}

bool BackupRun::OpenBlobStore() {
    if (blobStore_.IsDBOpen()) blobStore_.CloseDB();
    const std::string path = BlobPathOf(backupDirectory_, jobName_, currentBlobNumber_);
    if (!platform::PathExists(path)) {
        CreateTable(blobStore_, path, DefineBlobSchema);
        platform::SyncDirectory(backupDirectory_);
    }
    if (!blobStore_.OpenDB(path.c_str(), kOpenForBackup)) {
        if (blobStore_.GetOpenError() == EBADMSG) LogDamagedJournal(path);
        return false;
    }
    // A run stopped between the blob row and its catalog row leaves the blob
    // row behind; its record id must not be given out again.
    int32_t largest = 0;
    if (blobStore_.GetLast(0) && blobStore_.GetField(&largest, kBlobRecIdField) && largest > lastRecordId_) {
        Log("RecId: %d (blob file %d holds rows the catalog does not name)", largest, currentBlobNumber_);
        lastRecordId_ = largest;
    }
    return true;
}
