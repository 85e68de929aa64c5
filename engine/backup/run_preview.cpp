// The preview of a backup run: the walk of RunJob with every store step
// left out (see the preview_ checks in the walk).
#include "engine/backup/backup_run.h"

#include <utility>

#include "engine/set/backup_set_names.h"
#include "platform/stored_path.h"

bool BackupRun::PreviewJob(RunPreview& preview) {
    LoadJobSettings();
    RunPreview fresh;
    // Only the caller's two settings survive, so a preview used twice does not add up its counts.
    fresh.listFiles = preview.listFiles;
    fresh.stop = preview.stop;
    preview = std::move(fresh);
    struct Previewing {
        // A reference to the member itself, so that it is cleared on every way out, exceptions
        // included. Left set, it would make VisitFile count a later run's files instead of storing
        // them.
        RunPreview*& current;
        ~Previewing() { current = nullptr; }
    } previewing{preview_};
    preview_ = &preview;
    stopped_ = false;
    stopRequested_ = false;
    runStatus_ = RunStatus{};
    for (size_t i = 0; i < sources_.size() && !stopped_ && !stopRequested_; ++i) BackupSourceAt(i);
    preview.filesExcluded = runStatus_.filesExcluded;
    preview.bytesExcluded = runStatus_.bytesExcluded;
    preview.complete = !stopped_ && !stopRequested_;
    // A requested stop still returns true, with `complete` false; only stopped_ makes the preview
    // fail.
    return !stopped_;
}

void BackupRun::PreviewFile(const std::string& directory, const platform::FileInfo& entry) {
    preview_->files += 1;
    // Special files count as files but add no bytes.
    if (entry.type != platform::EntryType::Special) preview_->bytes += entry.size;
    if (preview_->listFiles) preview_->paths.push_back(JoinStoredPath(directory, entry.name));
    // Read after the file is counted, so the totals include the file at which the walk was
    // stopped.
    if (preview_->stop && preview_->stop->load()) stopRequested_ = true;
}

void BackupRun::ReportExcluded(const std::string& path, const std::string& reason, bool directory) {
    const std::string native = platform::ResolveStoredPath(path).native;
    if (preview_) preview_->leftOut.push_back(RunPreview::LeftOut{native, reason, directory});
    else Log("Excluded %s: %s", reason.c_str(), native.c_str());
}
