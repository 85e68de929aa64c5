// A restored file in the making: written under a temporary name in the
// target's directory and renamed into place only once it is complete and its
// times are set, so that a failure leaves no half-written file and an
// existing file stays as it was until the new one replaces it whole.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

class TemporaryTarget {
public:
    TemporaryTarget() = default;
    // Removes the temporary file unless it was committed.
    ~TemporaryTarget();
    TemporaryTarget(const TemporaryTarget&) = delete;
    TemporaryTarget& operator=(const TemporaryTarget&) = delete;

    // Creates a new, hidden file in the stored directory `directory` (never
    // through a symbolic link at its name). 0 or an errno value.
    // `mode` is the new file's permission bits (the umask still applies).
    int Create(const std::string& directory, unsigned mode = 0666);
    platform::File& File() { return *file_; }
    const std::string& Path() const { return path_; }

    // Sets the times, closes the file (syncing it first when `sync`), and
    // renames it to `target`, replacing what is there. 0 or an errno value;
    // on failure the temporary file is removed.
    int Commit(const std::string& target, platform::FileTime lastAccess,
               platform::FileTime lastWrite, bool sync);
    // Closes and removes the temporary file.
    void Discard();

private:
    std::unique_ptr<platform::File> file_;
    std::string path_;
};
