// A directory held open, and the operations on names inside it. A restore
// walks each target path one component at a time from such handles and
// creates, renames and sets times relative to the directory it holds, so a
// directory swapped for a symbolic link after it was checked is never
// followed: what the handle holds is the directory that was checked.
//
// On a local file system a handle is an open descriptor (openat with
// O_NOFOLLOW | O_DIRECTORY, mkdirat, renameat, symlinkat, utimensat with
// AT_SYMLINK_NOFOLLOW, fchmod). On an SMB share, which has no such calls, it
// keeps the stored path and works by path, as the share file system does.
// Results are 0 or an errno value; nothing here throws. A share handle is
// used by one thread at a time; a local one (IsLocal) by any number at once.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/local_time.h"

namespace platform {

// The error of OpenListedFile for a name that no longer stands for what
// its listing said.
extern const int kEntryChanged;

// Which symbolic links OpenChild follows.
enum class LinkRule {
    FollowNone,     // none: a link is refused (ELOOP)
    FollowTrusted,  // those owned by the effective user or root; others refused (ELOOP)
};

class DirectoryHandle {
public:
    DirectoryHandle();
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // Opens the directory at the stored or native path `path`. Links within
    // `path` itself are followed: the caller names it.
    int Open(const std::string& path);
    bool IsOpen() const;
    void Close();
    // A directory of the local system (not on a share); only a local
    // handle may be used by several threads at once.
    bool IsLocal() const;

    // Where the directory was reached, for log lines: the opened path with
    // each name joined by its own separator ("/" below a native path, "\"
    // below a stored one), and the same for a name inside it.
    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const;

    // Opens the directory `name` (one component: not empty, no "/", not "."
    // or "..") inside this one as `child`. A symbolic link at `name` is
    // followed only as `rule` allows, and so is every link its text leads
    // through. With `create`, a missing directory is made with mode 0700
    // (`*created` set); the caller gives it its final mode. ENOTDIR when
    // something other than a directory stands there, ELOOP for a link not
    // followed; `failedAt` (when given) receives the path that failed.
    int OpenChild(const std::string& name, bool create, LinkRule rule, DirectoryHandle& child,
                  bool* created = nullptr, std::string* failedAt = nullptr) const;

    // Information on `name` itself (a link is not followed).
    int Stat(const std::string& name, FileInfo& info) const;
    // Starts listing the held directory itself (on a share: its path); one
    // listing of a handle at a time.
    int List(DirectoryListing& listing) const;
    // Whether the held directory is the one a listing entry described (its
    // device and inode; always true where they are unknown, as on a share).
    bool Holds(const FileInfo& listed) const;
    // Opens the file `name` for reading, never through a link, and checks
    // that what it opened is the regular file `listed` described: else null
    // with `error` kEntryChanged (a link, a directory or another file now
    // stands there). Other failures give their errno value.
    std::unique_ptr<File> OpenListedFile(const std::string& name, const FileInfo& listed,
                                         int& error) const;
    // The text of the symbolic link `name`; EINVAL when it is no link.
    int ReadLink(const std::string& name, std::string& text) const;
    // Creates the new file `name` for writing, never through a link; it gets
    // exactly `mode` (on a share the server decides). Null with `error` set.
    // A caller that knows the umask keeps every bit of `mode` passes `exact`
    // false and saves setting it again.
    std::unique_ptr<File> CreateFile(const std::string& name, unsigned mode, int& error,
                                     bool exact = true) const;
    // Creates the symbolic link `name` holding `text` (ENOTSUP on a share).
    int MakeLink(const std::string& text, const std::string& name) const;
    // Renames `from` to `to`, both in this directory, replacing a file or a
    // link at `to`.
    int Rename(const std::string& from, const std::string& to) const;
    // The same, but EEXIST when anything stands at `to`.
    int RenameNoReplace(const std::string& from, const std::string& to) const;
    // Syncs the data of the file `name` (not followed when a link).
    int SyncFile(const std::string& name) const;
    int Remove(const std::string& name) const;
    // Sets the times of `name` itself, a link included.
    int SetTimes(const std::string& name, FileTime lastAccess, FileTime lastWrite) const;
    // The permission bits and the times of the held directory itself.
    int SetOwnMode(unsigned mode) const;
    int SetOwnTimes(FileTime lastAccess, FileTime lastWrite) const;

    // The open descriptor of a local handle, for the platform's own calls
    // relative to it (file_metadata.h); -1 on a share or when closed.
    int Descriptor() const;

    class Impl;

private:
    DirectoryHandle(std::unique_ptr<Impl> impl, std::string path);

    std::unique_ptr<Impl> impl_;
    std::string path_;
};

// The permission bits a directory made with mode 0777 would get under the
// process's umask.
unsigned DefaultDirectoryMode();

}  // namespace platform
