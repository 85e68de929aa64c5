// Internal: the file operations below an SMB share root, with the contracts
// of file_system.h and these differences:
// - attributes are the server's DOS attribute word (no POSIX bits); the
//   creation time is the server's change time, which unlike the birth time
//   Samba reports stays the same when a file is only read;
// - times are set to whole seconds; the mode of a new file and kOpenNoFollow
//   are the server's business and ignored;
// - Sync only checks that the connection is there (the library has no flush);
// - TryLock(true) reopens the file denying every other open, so other
//   processes fail to open it (EBUSY) rather than to lock it; TryLock(false)
//   fails with ENOTSUP.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/stored_path.h"

namespace platform::share {

int GetFileInfo(const ResolvedPath& path, FileInfo& info);
int MakeDirectory(const ResolvedPath& path, unsigned mode);
int RemoveFile(const ResolvedPath& path);
int RenameFile(const ResolvedPath& from, const ResolvedPath& to);
int SetFileTimes(const ResolvedPath& path, FileTime lastAccess, FileTime lastWrite);
std::unique_ptr<File> OpenFile(const ResolvedPath& path, unsigned flags, int& error,
                               unsigned mode);
std::unique_ptr<DirectoryListing::Impl> OpenListing(const ResolvedPath& path, int& error);

}  // namespace platform::share
