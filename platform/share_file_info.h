// Internal: what a share gives for one name, from its directory listing.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/smb_context.h"
#include "platform/stored_path.h"

namespace platform::share {

// True for "." and "..", which listings leave out.
bool IsDotName(const char* name);

// A listing entry as a FileInfo: the server's DOS attribute word, its change
// time as the creation time (see FillInfo), size 0 for a directory.
void FillInfo(const libsmb_file_info& entry, FileInfo& info);

// Tells that the listing of the directory holding `path` may have changed
// through this process (a file written, made, removed, renamed, its times
// set). Caller holds SmbLock().
void ForgetListingOf(const ResolvedPath& path);

}  // namespace platform::share
