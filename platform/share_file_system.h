// Internal: the file operations below an SMB share root.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/stored_path.h"

namespace platform::share {

int GetFileInfo(const ResolvedPath& path, FileInfo& info);
int MakeDirectory(const ResolvedPath& path);
int RemoveFile(const ResolvedPath& path);
int RenameFile(const ResolvedPath& from, const ResolvedPath& to);
int SetFileTimes(const ResolvedPath& path, FileTime lastAccess, FileTime lastWrite);
std::unique_ptr<File> OpenFile(const ResolvedPath& path, unsigned flags, int& error,
                               unsigned mode);
std::unique_ptr<DirectoryListing::Impl> OpenListing(const ResolvedPath& path, int& error);

}  // namespace platform::share
