// A restored file or link in the making: written under a temporary name in
// its held target directory and renamed into place only once it is complete
// and its times are set, so that a failure leaves no half-written file and
// an existing file stays as it was until the new one replaces it whole.
#pragma once

#include <memory>
#include <string>

#include "platform/directory_handle.h"
#include "platform/file_system.h"

class TemporaryTarget {
public:
    // `directory` must outlive this object.
    explicit TemporaryTarget(const platform::DirectoryHandle& directory) : directory_(directory) {}
    // Removes the temporary file unless it was committed.
    ~TemporaryTarget();
    TemporaryTarget(const TemporaryTarget&) = delete;
    TemporaryTarget& operator=(const TemporaryTarget&) = delete;

    // Creates a new, hidden file with exactly the permission bits `mode`
    // (`exact` false: the caller knows the umask keeps them). 0 or an errno
    // value.
    int Create(unsigned mode, bool exact = true);
    // Creates a hidden symbolic link holding `text`. 0 or an errno value.
    int CreateLink(const std::string& text);
    // Creates a hidden special file (platform/file_metadata.h).
    int CreateSpecial(platform::SpecialKind kind, unsigned mode, uint64_t device);
    // Creates a hidden second name of `existing` in `from`.
    int CreateHardLink(const platform::DirectoryHandle& from, const std::string& existing);
    platform::File& File() { return *file_; }
    // The hidden name, for what is set on the file before it is committed.
    const std::string& Name() const { return name_; }

    // Sets the times, closes the file (syncing it first when `sync`), and
    // renames it to `name` in the directory, replacing a file or link there.
    // 0 or an errno value; on failure the temporary file is removed.
    // With `replace` false nothing at `name` is replaced: EEXIST then, and
    // the closed temporary file stays for Replace or Discard.
    int Commit(const std::string& name, platform::FileTime lastAccess,
               platform::FileTime lastWrite, bool sync, bool replace = true);
    // After Commit's EEXIST: syncs the temporary file (unless `sync` is
    // false: a link has no contents to sync), then renames it over what
    // stands at `name`. 0 or an errno value (the file removed).
    int Replace(const std::string& name, bool sync = true);
    // Closes and removes the temporary file.
    void Discard();

private:
    const platform::DirectoryHandle& directory_;
    std::unique_ptr<platform::File> file_;
    std::string name_;
};
