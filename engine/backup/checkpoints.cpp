// Checkpoints of a backup run. Each stored file is a blob row, an extra
// entry when it needs one, and then a catalog row. A crash returns each table to its last checkpoint, and the
// blob file and then the extra table are always checkpointed before the
// catalog, so the catalog's last checkpoint never names a blob row or
// lacks an entry that the others' last checkpoints lack. A crash loses at most the files stored since the last
// checkpoint (the next run stores them again) and may leave blob rows that
// no catalog row names, whose record ids the next run skips.
#include <cstdlib>

#include "engine/backup/backup_run.h"

namespace {

constexpr int kCheckpointFiles = 2000;
constexpr std::chrono::seconds kCheckpointInterval{10};

// KELDRA_TEST_CHECKPOINT_FILES checkpoints after fewer files, so that tests
// can stop a small run between checkpoints; never for normal use. Then the
// clock makes none: a run's checkpoints fall after the same files however
// slowly it runs, as tests that stop it at its Nth write need. 0: not set.
int TestCheckpointFiles() {
    static const int files = [] {
        const char* text = std::getenv("KELDRA_TEST_CHECKPOINT_FILES");
        const int value = text ? std::atoi(text) : 0;
        return value > 0 && value < kCheckpointFiles ? value : 0;
    }();
    return files;
}

}  // namespace

void BackupRun::CheckpointIfDue() {
    ++filesSinceCheckpoint_;
    if (const int files = TestCheckpointFiles(); files > 0) {
        if (filesSinceCheckpoint_ < files) return;
    } else if (filesSinceCheckpoint_ < kCheckpointFiles &&
               std::chrono::steady_clock::now() - lastCheckpoint_ < kCheckpointInterval) {
        return;
    }
    Checkpoint();
}

void BackupRun::Checkpoint() {
    EndListingTests();
    if (blobStore_.IsDBOpen()) blobStore_.Flush();
    if (extra_.IsDBOpen()) extra_.Flush();
    if (catalog_.IsDBOpen()) catalog_.Flush();
    filesSinceCheckpoint_ = 0;
    lastCheckpoint_ = std::chrono::steady_clock::now();
    checkpointRunTotals_ = runTotals_;
    checkpointSourceTotals_ = sourceTotals_;
    checkpointSourceIndex_ = currentSourceIndex_;
}

void BackupRun::DiscardStores() {
    stopped_ = true;
    EndListingTests();
    blobStore_.DiscardChanges();
    extra_.DiscardChanges();
    catalog_.DiscardChanges();
    // The files stored since the checkpoint are gone: the summary must not
    // count them.
    runTotals_ = checkpointRunTotals_;
    sourceTotals_ = checkpointSourceIndex_ == currentSourceIndex_ ? checkpointSourceTotals_ : StoreTotals{};
}
