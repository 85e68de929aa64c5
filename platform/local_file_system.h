// Internal: the file operations on native local paths.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace platform::local {

int GetFileInfo(const std::string& native, FileInfo& info);
int ReadLink(const std::string& native, std::string& text);
// The same relative to the open directory `directory` (or AT_FDCWD).
int GetFileInfoAt(int directory, const std::string& name, FileInfo& info);
std::unique_ptr<File> OpenFileAt(int directory, const std::string& name, unsigned flags,
                                 int& error, unsigned mode);
int MakeDirectory(const std::string& native, unsigned mode);
bool FileIdentity(const std::string& native, uint64_t& device, uint64_t& inode);
int RemoveFile(const std::string& native);
int RenameFile(const std::string& from, const std::string& to);
int SetFileTimes(const std::string& native, FileTime lastAccess, FileTime lastWrite);
// A FILETIME as the kernel's time stamp.
timespec ToTimespec(FileTime t);
std::unique_ptr<File> OpenFile(const std::string& native, unsigned flags, int& error,
                               unsigned mode);
std::unique_ptr<DirectoryListing::Impl> OpenListing(const std::string& native, int& error);
// Lists the open directory `directory` (the caller keeps its descriptor).
std::unique_ptr<DirectoryListing::Impl> OpenListingAt(int directory, int& error);
int SyncDirectory(const std::string& native);
// The path with every symbolic link resolved; the path itself when that fails.
std::string ResolveLinks(const std::string& native);

}  // namespace platform::local
