/*
 * Carries out path operations by resolving a stored path and handing it to the local or the share
 * implementation; where a function returns an errno value, an invalid path gives the one found
 * while resolving. DirectoryListing keeps the chosen implementation from Open until Close, and
 * OpenFile returns the File through which ReadWholeFile reads. WriteFileAtomically is for local
 * files alone and depends on its order: write a temporary file, sync, close, rename, sync the
 * directory.
 */
#include "platform/file_system.h"

#include <atomic>
#include <cerrno>

#include "platform/listing_impl.h"
#include "platform/local_file_system.h"
#include "platform/share_file_system.h"
#include "platform/stored_path.h"

namespace platform {
namespace {

// "/b/set" gives "/b", "/set" gives "/" and "set" gives ".", so a name without a slash still has a
// directory to work in.
std::string DirectoryPart(const std::string& native) {
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

}  // namespace

int GetFileInfo(const std::string& path, FileInfo& info) {
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::GetFileInfo(p.native, info);
        case PathKind::Share: return share::GetFileInfo(p, info);
        case PathKind::Invalid: break;
    }
    return p.error;
}

int ReadLink(const std::string& path, std::string& text) {
    text.clear();
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::ReadLink(p.native, text);
        case PathKind::Share: return ENOTSUP;
        case PathKind::Invalid: break;
    }
    return p.error;
}

bool IsRegularFile(const std::string& path) {
    FileInfo info;
    return GetFileInfo(path, info) == 0 && info.type == EntryType::File;
}

bool IsDirectory(const std::string& path) {
    FileInfo info;
    return GetFileInfo(path, info) == 0 && info.type == EntryType::Directory;
}

// A link counts as existing even when its target is gone. Any error gives false, not just a
// missing file.
bool PathExists(const std::string& path) {
    FileInfo info;
    return GetFileInfo(path, info) == 0;
}

const int File::kNotSupported = ENOTSUP;

bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
    const ResolvedPath p = ResolveStoredPath(path);
    return p.kind == PathKind::Local && local::FileIdentity(p.native, device, inode);
}

int MakeDirectory(const std::string& path, unsigned mode) {
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::MakeDirectory(p.native, mode);
        case PathKind::Share: return share::MakeDirectory(p, mode);
        case PathKind::Invalid: break;
    }
    return p.error;
}

// Climbs until it meets an existing directory, then makes the missing ones on the way back: for
// "/a/b/c" with only "/a" there, first "/a/b", then "/a/b/c". A failure stops it and leaves the
// directories made so far.
int MakeDirectoryPath(const std::string& path, unsigned mode) {
    if (path.empty() || IsDirectory(path)) return 0;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (const int error = MakeDirectoryPath(path.substr(0, slash), mode)) return error;
    const int error = MakeDirectory(path, mode);
    // EEXIST counts as done: another process may have made the directory since the check, or a
    // link stands there, which IsDirectory does not follow. The kind of entry is not looked at
    // again.
    return error == EEXIST ? 0 : error;
}

int RemoveFile(const std::string& path) {
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::RemoveFile(p.native);
        case PathKind::Share: return share::RemoveFile(p);
        case PathKind::Invalid: break;
    }
    return p.error;
}

int RenameFile(const std::string& from, const std::string& to) {
    const ResolvedPath a = ResolveStoredPath(from);
    const ResolvedPath b = ResolveStoredPath(to);
    if (a.kind == PathKind::Invalid) return a.error;
    if (b.kind == PathKind::Invalid) return b.error;
    // As with rename(2), EXDEV tells the caller that a rename cannot do this move. Two different
    // shares count as two file systems.
    if (a.kind != b.kind || (a.kind == PathKind::Share && (a.server != b.server || a.share != b.share)))
        return EXDEV;
    return a.kind == PathKind::Local ? local::RenameFile(a.native, b.native)
                                     : share::RenameFile(a, b);
}

int SetFileTimes(const std::string& path, FileTime lastAccess, FileTime lastWrite) {
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::SetFileTimes(p.native, lastAccess, lastWrite);
        case PathKind::Share: return share::SetFileTimes(p, lastAccess, lastWrite);
        case PathKind::Invalid: break;
    }
    return p.error;
}

// Defined here because deleting impl_ needs the complete Impl, which the header only declares.
DirectoryListing::DirectoryListing() = default;
DirectoryListing::~DirectoryListing() = default;

int DirectoryListing::Open(const std::string& path) {
    // The old listing goes first, so a failed Open leaves the object closed. Next then returns
    // false and Error() 0, so only Open's own result tells of the failure.
    impl_.reset();
    const ResolvedPath p = ResolveStoredPath(path);
    int error = p.error;
    if (p.kind == PathKind::Local) impl_ = local::OpenListing(p.native, error);
    else if (p.kind == PathKind::Share) impl_ = share::OpenListing(p, error);
    return impl_ ? 0 : error;
}

bool DirectoryListing::Next(FileInfo& entry) { return impl_ && impl_->Next(entry); }

bool DirectoryListing::NextName(std::string& name) { return impl_ && impl_->NextName(name); }

bool DirectoryListing::InfoOf(const std::string& name, FileInfo& entry) const {
    return impl_ && impl_->InfoOf(name, entry);
}

int DirectoryListing::Error() const { return impl_ ? impl_->error : 0; }

void DirectoryListing::Close() { impl_.reset(); }

std::unique_ptr<File> OpenFile(const std::string& path, unsigned flags, int& error,
                               unsigned mode) {
    const ResolvedPath p = ResolveStoredPath(path);
    switch (p.kind) {
        case PathKind::Local: return local::OpenFile(p.native, flags, error, mode);
        case PathKind::Share: return share::OpenFile(p, flags, error, mode);
        case PathKind::Invalid: break;
    }
    error = p.error;
    return nullptr;
}

int ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    int error = 0;
    std::unique_ptr<File> file = OpenFile(path, kOpenRead, error);
    if (!file) return error;
    char buffer[65536];
    for (;;) {
        // Reads until Read returns 0 without asking for the length, so a file that grows meanwhile
        // is still read to its end. After a failure `contents` holds what came before it.
        const int64_t n = file->Read(buffer, sizeof buffer);
        if (n < 0) return file->Error();
        if (n == 0) break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    return 0;
}

int WriteFileAtomically(const std::string& path, const std::string& contents,
                        unsigned newFileMode, bool sync) {
    const ResolvedPath target = ResolveStoredPath(path);
    if (target.kind == PathKind::Invalid) return target.error;
    if (target.kind == PathKind::Share) return ENOTSUP;

    unsigned mode = newFileMode;
    FileInfo existing;
    const bool exists = local::GetFileInfo(target.native, existing) == 0;
    if (exists && existing.type == EntryType::Symlink) {
        // Replace the file the link names, not the link, with that file's mode.
        const std::string resolved = local::ResolveLinks(target.native);
        // Getting the same path back would make the call below repeat itself without end.
        if (resolved == target.native) return ELOOP;
        return WriteFileAtomically(resolved, contents, newFileMode, sync);
    }
    // The permission bits sit in bits 16 to 27: attributes 0x01A40020 shifted give 0x1A4, which is
    // 0644.
    if (exists) mode = (existing.attributes >> 16) & 07777u;

    static std::atomic<unsigned> counter{0};
    const std::string directory = DirectoryPart(target.native);
    const std::string name = target.native.substr(target.native.rfind('/') + 1);
    std::string temporary;
    std::unique_ptr<File> file;
    int error = 0;
    // The counter keeps threads of this process apart, but another process or a file left by a
    // crash can still hold the name; kOpenExclusive then fails with EEXIST and the next number is
    // tried. For "/b/set" and counter 7 the name is "/b/.set.tmp7", in the target's own directory
    // so that the rename stays within one file system.
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = directory + "/." + name + ".tmp" + std::to_string(counter++);
        file = local::OpenFile(temporary, kOpenWrite | kOpenCreate | kOpenExclusive, error, mode);
        if (!file && error != EEXIST) return error;
    }
    if (!file) return error;
    // The sync must come before the rename, or a crash could leave the final name on a file whose
    // data never reached the disk. The error is taken before Close, so a failure there cannot
    // replace it.
    if (!file->Write(contents.data(), contents.size()) || (sync && !file->Sync())) {
        error = file->Error();
        file->Close();
        local::RemoveFile(temporary);
        return error;
    }
    // Some file systems report a failed write only at close, so the target is not replaced until
    // Close has succeeded.
    if (!file->Close()) {
        error = file->Error();
        local::RemoveFile(temporary);
        return error;
    }
    error = local::RenameFile(temporary, target.native);
    if (error != 0) {
        local::RemoveFile(temporary);
        return error;
    }
    // The new name is kept in the directory, so that is synced too. The target is already replaced
    // here, and this call's result does not change the 0 returned.
    if (sync) local::SyncDirectory(directory);
    return 0;
}

int SyncDirectory(const std::string& path) {
    const ResolvedPath p = ResolveStoredPath(path);
    if (p.kind == PathKind::Local) return local::SyncDirectory(p.native);
    // For a share nothing is done, and that counts as success.
    return p.kind == PathKind::Share ? 0 : p.error;
}

}  // namespace platform
