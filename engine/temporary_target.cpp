/*
 * Writes a file under a temporary name and renames it over its target when done. Create opens the
 * file, the caller writes through File(), and Commit or Discard ends it. A non-empty path_ marks a
 * temporary file still to be removed.
 */
#include "engine/temporary_target.h"

#include <atomic>
#include <cerrno>
#include <random>

namespace {

std::string TemporaryName() {
    // The random start makes clashes between processes unlikely; the atomic counter separates
    // threads.
    static std::atomic<unsigned> counter{std::random_device{}()};
    return ".keldra-restore-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

TemporaryTarget::~TemporaryTarget() { Discard(); }

int TemporaryTarget::Create(const std::string& directory, unsigned mode) {
    Discard();
    int error = EEXIST;
    // Only a name already taken is retried; any other error ends the loop.
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        path_ = directory + "\\" + TemporaryName();
        file_ = platform::OpenFile(path_, platform::kOpenWrite | platform::kOpenCreate |
                                              platform::kOpenExclusive | platform::kOpenNoFollow,
                                   error, mode);
        if (file_) return 0;
    }
    // A clashing name belongs to another file, which Discard must not remove.
    path_.clear();
    return error;
}

// Needs a successful Create first, as file_ is used untested.
int TemporaryTarget::Commit(const std::string& target, platform::FileTime lastAccess,
                            platform::FileTime lastWrite, bool sync) {
    int error = 0;
    if (sync && !file_->Sync()) error = file_->Error();
    // The times are set last, after every write; a failure to set them is
    // not worth losing the data for.
    if (error == 0) file_->SetTimes(lastAccess, lastWrite);
    if (!file_->Close() && error == 0) error = file_->Error();
    file_.reset();
    if (error == 0) error = platform::RenameFile(path_, target);
    if (error != 0) {
        platform::RemoveFile(path_);
        path_.clear();
        return error;
    }
    path_.clear();
    return 0;
}

void TemporaryTarget::Discard() {
    if (file_) {
        file_->Close();
        file_.reset();
    }
    if (!path_.empty()) platform::RemoveFile(path_);
    path_.clear();
}
