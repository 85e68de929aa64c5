/*
 * Builds a restored entry under a hidden name, then moves it into place. Each create method first
 * discards what the object still holds, and name_ is set only once the entry exists, so Discard
 * never removes something another process made under a clashing name. A rename by Commit or
 * Replace clears name_, which leaves the destructor nothing to remove; without one, the entry is
 * deleted with the object.
 */
#include "engine/restore/temporary_target.h"

#include <atomic>
#include <cerrno>
#include <random>

#include "platform/file_metadata.h"

namespace {

// The random start makes a clash with files left by an earlier run unlikely, and the atomic
// counter gives concurrent threads different numbers: after 41 comes 42.
std::string TemporaryName() {
    static std::atomic<unsigned> counter{std::random_device{}()};
    return ".keldra-restore-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

TemporaryTarget::~TemporaryTarget() { Discard(); }

int TemporaryTarget::Create(unsigned mode, bool exact) {
    Discard();
    int error = EEXIST;
    // Starting from EEXIST lets the loop begin. A name clash is tried again, up to 100 times;
    // another error ends the loop at once.
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = TemporaryName();
        file_ = directory_.CreateFile(name, mode, error, exact);
        if (file_) {
            name_ = name;
            return 0;
        }
    }
    return error;
}

int TemporaryTarget::CreateLink(const std::string& text) {
    Discard();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = TemporaryName();
        error = directory_.MakeLink(text, name);
        if (error == 0) name_ = name;
    }
    return error;
}

int TemporaryTarget::CreateSpecial(platform::SpecialKind kind, unsigned mode, uint64_t device) {
    Discard();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = TemporaryName();
        error = platform::MakeSpecialAt(directory_, name, kind, mode, device);
        if (error == 0) name_ = name;
    }
    return error;
}

int TemporaryTarget::CreateHardLink(const platform::DirectoryHandle& from, const std::string& existing) {
    Discard();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = TemporaryName();
        error = platform::MakeHardLinkAt(from, existing, directory_, name);
        if (error == 0) name_ = name;
    }
    return error;
}

int TemporaryTarget::Commit(const std::string& name, platform::FileTime lastAccess,
                            platform::FileTime lastWrite, bool sync, bool replace) {
    int error = 0;
    if (file_) {
        if (sync && !file_->Sync()) error = file_->Error();
        // The times are set last, after every write; a failure to set them
        // is not worth losing the data for.
        if (error == 0) file_->SetTimes(lastAccess, lastWrite);
        // Close runs even after a failed sync, but the first error is the one returned.
        if (!file_->Close() && error == 0) error = file_->Error();
        file_.reset();
    } else {
        directory_.SetTimes(name_, lastAccess, lastWrite);
    }
    if (error == 0) error = replace ? directory_.Rename(name_, name) : directory_.RenameNoReplace(name_, name);
    // Returns with name_ still set, since Replace needs it to find the closed file.
    if (error == EEXIST && !replace) return error;
    if (error != 0) {
        Discard();
        return error;
    }
    name_.clear();
    return 0;
}

// Syncs by name because Commit has already closed the handle.
int TemporaryTarget::Replace(const std::string& name, bool sync) {
    // Its old contents must not give way to an unwritten file.
    int error = sync ? directory_.SyncFile(name_) : 0;
    if (error == 0) error = directory_.Rename(name_, name);
    if (error != 0) {
        Discard();
        return error;
    }
    name_.clear();
    return 0;
}

void TemporaryTarget::Discard() {
    if (file_) {
        file_->Close();
        file_.reset();
    }
    if (!name_.empty()) directory_.Remove(name_);
    name_.clear();
}
