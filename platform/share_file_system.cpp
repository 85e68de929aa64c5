// SMB shares are not reachable yet: every operation fails with ENOTSUP.
#include "platform/share_file_system.h"

#include <cerrno>

#include "platform/listing_impl.h"
#include "platform/share_connection.h"

namespace platform::share {

int GetFileInfo(const ResolvedPath&, FileInfo&) { return ENOTSUP; }
int MakeDirectory(const ResolvedPath&) { return ENOTSUP; }
int RemoveFile(const ResolvedPath&) { return ENOTSUP; }
int RenameFile(const ResolvedPath&, const ResolvedPath&) { return ENOTSUP; }
int SetFileTimes(const ResolvedPath&, FileTime, FileTime) { return ENOTSUP; }
std::unique_ptr<File> OpenFile(const ResolvedPath&, unsigned, int& error, unsigned) {
    error = ENOTSUP;
    return nullptr;
}
std::unique_ptr<DirectoryListing::Impl> OpenListing(const ResolvedPath&, int& error) {
    error = ENOTSUP;
    return nullptr;
}

}  // namespace platform::share

namespace platform {

int ConnectShare(const std::string&, const std::string&, const std::string&) { return ENOTSUP; }
int CancelShareConnection(const std::string&, bool) { return ENOTSUP; }

}  // namespace platform
