// The file operations below an SMB share root, through libsmbclient. Every
// call takes the process-wide lock of smb_context.h around its smbc calls.
//
// Listings take attributes and times from ReaddirPlus2, the one call that
// gives the server's real DOS attributes, so a file that did not change looks
// the same on every run (share_file_info.cpp does the same for one path).
#include "platform/share_file_system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "platform/fault_injection.h"
#include "platform/full_transfer.h"
#include "platform/listing_impl.h"
#include "platform/share_connection.h"
#include "platform/share_file_info.h"
#include "platform/smb_context.h"

namespace platform::share {
namespace {

using smb::Connection;

// The connection and context for a path; both null with `error` set.
struct Target {
    // Keeps the context alive while a call runs: it belongs to the connection and is freed with
    // the connection's last reference.
    std::shared_ptr<Connection> connection;
    SMBCCTX* context = nullptr;
    std::string url;
};

// Looks up the registered or guest connection, asks it for a context, then builds the URL. Callers
// test `context` alone, because `url` may be filled even when there is no context; `error` then
// comes from whichever of the two steps failed. Caller holds SmbLock().
Target TargetOf(const ResolvedPath& path, int& error) {
    Target target;
    target.connection = smb::ConnectionFor(path.server, path.share, error);
    if (!target.connection) return target;
    target.context = target.connection->Context(error);
    if (!target.context) target.connection.reset();
    target.url = smb::ShareUrl(path.server, path.share, path.native);
    return target;
}

// An open directory on the share. It counts as one open handle of its connection from construction
// to destruction, which is what makes an unforced CancelShareConnection refuse with EBUSY while a
// listing is in use.
class ShareListing final : public DirectoryListing::Impl {
public:
    // Takes ownership of `dir`. The count is changed without taking the lock here, so the caller
    // must hold it, as OpenListing does.
    ShareListing(std::shared_ptr<Connection> connection, SMBCFILE* dir)
        : connection_(std::move(connection)), dir_(dir) {
        ++connection_->openHandles;
    }

    ~ShareListing() override {
        auto lock = smb::SmbLock();
        int ignored = 0;
        // After a forced cancel the context is gone and the directory handle went with it, so
        // there is nothing left to close. The count still goes down, on a Connection that this
        // object's own reference keeps alive.
        if (SMBCCTX* context = connection_->Context(ignored))
            smbc_getFunctionClosedir(context)(context, dir_);
        --connection_->openHandles;
    }

    // Gives one entry per call. False means either the end or a failure, and `error` tells them
    // apart: 0 at the end, an errno value otherwise. The context is fetched anew each time, so a
    // listing whose connection was shut down stops with ENOTCONN rather than using a freed handle.
    bool Next(FileInfo& entry) override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = connection_->Context(error);
        if (!context) return false;
        for (;;) {
            struct stat st {};
            // The library returns null both at the end and on failure, so errno must start at 0 to
            // tell which it was. For the same reason the code below reads errno directly:
            // LastSmbError would turn a normal end into EIO.
            errno = 0;
            const libsmb_file_info* found =
                smbc_getFunctionReaddirPlus2(context)(context, dir_, &st);
            if (!found) {
                error = errno;
                return false;
            }
            if (!found->name || IsDotName(found->name)) continue;
            // Starts from an empty FileInfo so that nothing of the caller's previous entry shows
            // through in a field that FillInfo does not set.
            entry = FileInfo{};
            FillInfo(*found, entry);
            return true;
        }
    }

private:
    std::shared_ptr<Connection> connection_;
    SMBCFILE* dir_;
};

// An open file on the share. Public methods take the lock and get the context through
// ContextOrFail; the methods ending in Locked expect both from their caller. Besides the handle it
// keeps the URL and the flags, because TryLock has to open the file again and the times are set by
// path, not by handle.
class ShareFile final : public File {
public:
    // Takes ownership of `file`; the caller holds SmbLock(), which also guards the handle count.
    ShareFile(std::shared_ptr<Connection> connection, SMBCFILE* file, const ResolvedPath& path,
              int openFlags, bool append)
        : connection_(std::move(connection)),
          file_(file),
          path_(path),
          url_(smb::ShareUrl(path.server, path.share, path.native)),
          reopenFlags_(openFlags & ~(O_CREAT | O_TRUNC | O_EXCL)),
          writable_((openFlags & O_ACCMODE) != O_RDONLY),
          append_(append) {
        ++connection_->openHandles;
    }

    ~ShareFile() override { Close(); }

    // Hands ReadFully a callback bound to this context and handle. The lock is held for the whole
    // transfer, so a large `count` keeps other users of the library waiting until it ends.
    int64_t Read(void* buffer, size_t count) override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return -1;
        const auto read = smbc_getFunctionRead(context);
        return ReadFully(
            static_cast<char*>(buffer), count,
            [&](char* data, size_t size) { return read(context, file_, data, size); }, error_);
    }

    bool Write(const void* buffer, size_t count) override {
        // An injected fault ends the call before the lock is taken and before anything is sent,
        // with the fault's number as the error.
        if (const int fault = TakeWriteFault()) {
            error_ = fault;
            return false;
        }
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return false;
        // OpenFlagsOf passes no append flag to the library, so appending is done here: each Write
        // first moves to the current end, wherever an earlier Seek or Read left the position.
        if (append_ && SeekLocked(context, 0, SEEK_END) < 0) return false;
        const auto write = smbc_getFunctionWrite(context);
        return WriteFully(
            static_cast<const char*>(buffer), count,
            [&](const char* data, size_t size) { return write(context, file_, data, size); },
            error_);
    }

    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return -1;
        const int whence = origin == SeekOrigin::Begin ? SEEK_SET
                           : origin == SeekOrigin::Current ? SEEK_CUR
                                                           : SEEK_END;
        return SeekLocked(context, offset, whence);
    }

    // A seek by 0 from the current position moves nothing and returns where the handle stands, or
    // -1 with the error set.
    int64_t Position() override { return Seek(0, SeekOrigin::Current); }

    int64_t Length() override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        return context ? LengthLocked(context) : -1;
    }

    // The server's status of the open file: a rewrite on the server changes
    // its size or times as a local one does.
    bool State(FileState& state) override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return false;
        struct stat st {};
        errno = 0;
        // Unlike LengthLocked, this does not fall back to the path when the handle's status cannot
        // be read: the call fails and `state` stays untouched.
        if (smbc_getFunctionFstat(context)(context, file_, &st) != 0) {
            error_ = smb::LastSmbError();
            return false;
        }
        state.size = static_cast<uint64_t>(st.st_size);
        state.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        state.changeTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        return true;
    }

    bool Truncate(int64_t length) override {
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return false;
        errno = 0;
        if (smbc_getFunctionFtruncate(context)(context, file_, static_cast<off_t>(length)) != 0) {
            error_ = smb::LastSmbError();
            return false;
        }
        return true;
    }

    // libsmbclient has no flush call: every write has reached the server
    // when it returns, and the server decides when it reaches its disk.
    bool Sync() override {
        if (const int fault = TakeSyncFault()) {
            error_ = fault;
            return false;
        }
        auto lock = smb::SmbLock();
        return ContextOrFail() != nullptr;
    }

    // The server sets the write time again when a written file is closed, so
    // the times are set now and once more after Close.
    bool SetTimes(FileTime lastAccess, FileTime lastWrite) override {
        // The times are stored before the first attempt, so Close sets them again even if this
        // attempt fails. A second SetTimes replaces the stored pair.
        pendingAccess_ = lastAccess;
        pendingWrite_ = lastWrite;
        timesPending_ = true;
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return false;
        return SetTimesLocked(context);
    }

    // libsmbclient has no lock call. An exclusive lock is the file reopened
    // with a share mode that denies every other open, which the server drops
    // when this process ends, however it ends; other processes then fail to
    // open the file at all. Shared locks cannot be had this way.
    bool TryLock(bool exclusive) override {
        if (!exclusive) {
            error_ = ENOTSUP;
            return false;
        }
        auto lock = smb::SmbLock();
        SMBCCTX* context = ContextOrFail();
        if (!context) return false;
        // The reopened handle starts at offset 0, so the position is saved first and restored on
        // whichever handle replaces this one. If it cannot be read, the file is still open and
        // unchanged.
        const int64_t position = SeekLocked(context, 0, SEEK_CUR);
        if (position < 0) return false;
        // The old handle has to go first: the server would count it as another open and refuse one
        // that denies all others.
        smbc_getFunctionClose(context)(context, file_);
        // The share mode is an option of the context, which other files use too. It is put back
        // right after the one open that needs it, still under the lock, so no other open picks up
        // the denying mode.
        const smbc_share_mode usual = smbc_getOptionOpenShareMode(context);
        smbc_setOptionOpenShareMode(context, SMBC_SHAREMODE_DENY_ALL);
        errno = 0;
        SMBCFILE* locked = smbc_getFunctionOpen(context)(context, url_.c_str(), reopenFlags_, 0666);
        // Saved at once, because the ordinary reopen below resets errno. After a successful open
        // the value means nothing and is not used.
        const int lockError = smb::LastSmbError();
        smbc_setOptionOpenShareMode(context, usual);
        if (locked) {
            file_ = locked;
            return SeekLocked(context, position, SEEK_SET) >= 0;
        }
        // The lock was refused, but the old handle is already closed, so the file is opened again
        // in the usual mode to leave the caller with a working File.
        errno = 0;
        file_ = smbc_getFunctionOpen(context)(context, url_.c_str(), reopenFlags_, 0666);
        if (file_) SeekLocked(context, position, SEEK_SET);
        else --connection_->openHandles;
        // Set last, so that an error from the reopen or its seek does not hide why the lock
        // failed. A sharing conflict, reported as EBUSY or ETXTBSY, becomes EWOULDBLOCK; other
        // errors pass through as they are.
        error_ = lockError == EBUSY || lockError == ETXTBSY ? EWOULDBLOCK : lockError;
        return false;
    }

    // Closes once; a second call, such as the destructor's after an explicit Close, finds `file_`
    // null and returns true. The handle is given up even when the library reports a failure, so a
    // failed Close cannot be repeated.
    bool Close() override {
        if (!file_) return true;
        auto lock = smb::SmbLock();
        int error = 0;
        SMBCCTX* context = connection_->Context(error);
        bool ok = true;
        // Without a context, as after Shutdown, the library handle is already gone and just the
        // bookkeeping below is left.
        if (context) {
            errno = 0;
            if (smbc_getFunctionClose(context)(context, file_) != 0) {
                error_ = smb::LastSmbError();
                ok = false;
            }
            // Must follow the close, which makes the server stamp the write time anew. It works by
            // URL, so it needs no open handle.
            if (ok && timesPending_) ok = SetTimesLocked(context);
        }
        file_ = nullptr;
        --connection_->openHandles;
        // Writing changes the size and write time in the directory's listing, so that is forgotten
        // now that the final values stand. It also happens after a failed close, since earlier
        // writes may have reached the server.
        if (writable_ || timesPending_) ForgetListingOf(path_);
        return ok;
    }

private:
    // The gate for each operation on the handle: EBADF when the file is closed, or the error of
    // Connection::Context when the connection was shut down or the port is invalid. Caller holds
    // SmbLock().
    SMBCCTX* ContextOrFail() {
        if (!file_) {
            error_ = EBADF;
            return nullptr;
        }
        SMBCCTX* context = connection_->Context(error_);
        return context;
    }

    // A handle opened only for writing may not read its own attributes:
    // then the size comes from the path.
    int64_t LengthLocked(SMBCCTX* context) {
        struct stat st {};
        errno = 0;
        if (smbc_getFunctionFstat(context)(context, file_, &st) == 0) return st.st_size;
        errno = 0;
        if (smbc_getFunctionStat(context)(context, url_.c_str(), &st) == 0) return st.st_size;
        error_ = smb::LastSmbError();
        return -1;
    }

    // Positions from the end are worked out here and sent as absolute ones, so they use the length
    // from LengthLocked with its fallback for write-only handles. For a length of 100, offset -10
    // from SEEK_END becomes 90 from SEEK_SET. Returns the new position, or -1 with `error_` set.
    int64_t SeekLocked(SMBCCTX* context, int64_t offset, int whence) {
        if (whence == SEEK_END) {
            const int64_t length = LengthLocked(context);
            if (length < 0) return -1;
            offset += length;
            whence = SEEK_SET;
        }
        errno = 0;
        const off_t result =
            smbc_getFunctionLseek(context)(context, file_, static_cast<off_t>(offset), whence);
        if (result < 0) {
            error_ = smb::LastSmbError();
            return -1;
        }
        return result;
    }

    bool SetTimesLocked(SMBCCTX* context);

    std::shared_ptr<Connection> connection_;
    // Null after Close, or when TryLock could not open the file again.
    SMBCFILE* file_;
    ResolvedPath path_;
    std::string url_;
    int reopenFlags_;
    bool writable_;
    bool append_;
    // Set by SetTimes and never cleared, so Close knows to apply the two times below once more.
    bool timesPending_ = false;
    FileTime pendingAccess_ = 0;
    FileTime pendingWrite_ = 0;
};

// Cuts to microseconds, the finest step a timeval holds: 1999 nanoseconds become 1 microsecond.
timeval ToTimeval(FileTime t) {
    int64_t seconds = 0, nanoseconds = 0;
    UnixFromFileTime(t, seconds, nanoseconds);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>(nanoseconds / 1000);
    return tv;
}

// Shared by open files and SetFileTimes. The order in `times` is fixed by utimes: access first,
// then write. Returns 0 or an errno value; caller holds SmbLock().
int SetTimesOfUrl(SMBCCTX* context, const std::string& url, FileTime lastAccess,
                  FileTime lastWrite) {
    timeval times[2] = {ToTimeval(lastAccess), ToTimeval(lastWrite)};
    errno = 0;
    return smbc_getFunctionUtimes(context)(context, url.c_str(), times) == 0 ? 0
                                                                             : smb::LastSmbError();
}

// Sends the stored times for the file's URL. The listing is forgotten before the call, so a
// failure after the server has already acted leaves no stale entry behind.
bool ShareFile::SetTimesLocked(SMBCCTX* context) {
    ForgetListingOf(path_);
    const int error = SetTimesOfUrl(context, url_, pendingAccess_, pendingWrite_);
    if (error != 0) error_ = error;
    return error == 0;
}

// Turns the kOpen bits into open(2) flags. With neither read nor write asked for, the file opens
// read-only. kOpenAppend has no counterpart here; OpenFile hands it to ShareFile, which seeks
// before each write. kOpenWrite with kOpenCreate gives O_WRONLY | O_CREAT.
int OpenFlagsOf(unsigned flags) {
    int oflags = 0;
    if ((flags & kOpenRead) && (flags & kOpenWrite)) oflags |= O_RDWR;
    else if (flags & kOpenWrite) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    if (flags & kOpenCreate) oflags |= O_CREAT;
    if (flags & kOpenTruncate) oflags |= O_TRUNC;
    if (flags & kOpenExclusive) oflags |= O_EXCL;
    return oflags;
}

// Runs `change` (a library call that returns 0 on success) on the target of
// `path`, under the library lock and after forgetting the cached listing
// that the change makes stale. Returns 0 or the error.
template <typename Change>
int ChangeTarget(const ResolvedPath& path, Change change) {
    auto lock = smb::SmbLock();
    ForgetListingOf(path);
    int error = 0;
    const Target target = TargetOf(path, error);
    if (!target.context) return error;
    // A failing library call may leave errno alone. Clearing it first keeps LastSmbError from
    // reporting an older, unrelated error; it gives EIO instead. The other calls here do the same.
    errno = 0;
    return change(target) == 0 ? 0 : smb::LastSmbError();
}

}  // namespace

int MakeDirectory(const ResolvedPath& path, unsigned mode) {
    return ChangeTarget(path, [mode](const Target& target) {
        return smbc_getFunctionMkdir(target.context)(target.context, target.url.c_str(),
                                                      static_cast<mode_t>(mode));
    });
}

int RemoveFile(const ResolvedPath& path) {
    return ChangeTarget(path, [](const Target& target) {
        return smbc_getFunctionUnlink(target.context)(target.context, target.url.c_str());
    });
}

// Both names go through the context of the source, so a target on another share is reached with
// the source's credentials. Both directories are forgotten, since one loses a name and the other
// gains one.
int RenameFile(const ResolvedPath& from, const ResolvedPath& to) {
    auto lock = smb::SmbLock();
    ForgetListingOf(from);
    ForgetListingOf(to);
    int error = 0;
    const Target source = TargetOf(from, error);
    if (!source.context) return error;
    const std::string toUrl = smb::ShareUrl(to.server, to.share, to.native);
    errno = 0;
    return smbc_getFunctionRename(source.context)(source.context, source.url.c_str(),
                                                  source.context, toUrl.c_str()) == 0
               ? 0
               : smb::LastSmbError();
}

// Does not use ChangeTarget, because SetTimesOfUrl already returns an errno value rather than the
// library's 0 or -1.
int SetFileTimes(const ResolvedPath& path, FileTime lastAccess, FileTime lastWrite) {
    auto lock = smb::SmbLock();
    ForgetListingOf(path);
    int error = 0;
    const Target target = TargetOf(path, error);
    if (!target.context) return error;
    return SetTimesOfUrl(target.context, target.url, lastAccess, lastWrite);
}

// Opens the file, turns away directories and wraps the handle. Null means failure with `error`
// set; on success `error` is 0. The unnamed last parameter is the mode, which has no effect here.
std::unique_ptr<File> OpenFile(const ResolvedPath& path, unsigned flags, int& error,
                               unsigned) {
    auto lock = smb::SmbLock();
    const Target target = TargetOf(path, error);
    if (!target.context) return nullptr;
    errno = 0;
    const int openFlags = OpenFlagsOf(flags);
    SMBCFILE* file =
        smbc_getFunctionOpen(target.context)(target.context, target.url.c_str(), openFlags, 0666);
    if (!file) {
        error = smb::LastSmbError();
        return nullptr;
    }
    // A handle opened only for writing may not read attributes; the server
    // refuses to open a directory for writing by itself.
    struct stat st {};
    // A status that cannot be read is not an error: the handle is then taken for a file.
    if (smbc_getFunctionFstat(target.context)(target.context, file, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        error = EISDIR;
        smbc_getFunctionClose(target.context)(target.context, file);
        return nullptr;
    }
    error = 0;
    // Creating or truncating changes the listing at once. For a plain open for writing, Close
    // forgets it later.
    if (openFlags & (O_CREAT | O_TRUNC)) ForgetListingOf(path);
    return std::make_unique<ShareFile>(target.connection, file, path, openFlags,
                                       (flags & kOpenAppend) != 0);
}

// The listing shares ownership of the connection, so it can go on after the share is registered
// with other credentials.
std::unique_ptr<DirectoryListing::Impl> OpenListing(const ResolvedPath& path, int& error) {
    auto lock = smb::SmbLock();
    const Target target = TargetOf(path, error);
    if (!target.context) return nullptr;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(target.context)(target.context, target.url.c_str());
    if (!dir) {
        error = smb::LastSmbError();
        return nullptr;
    }
    error = 0;
    return std::make_unique<ShareListing>(target.connection, dir);
}

}  // namespace platform::share

namespace platform {

// Tries the credentials before making them the ones in use. Making a context does not contact the
// server, so the root of the share is opened once as a test: a wrong password or unknown share
// fails here, and an earlier connection stays registered. On success, later paths below the share
// use the new connection, while files already open keep the old one.
int ConnectShare(const std::string& remoteName, const std::string& user,
                 const std::string& password) {
    const ResolvedPath root = ResolveStoredPath(remoteName);
    if (root.kind != PathKind::Share) return EINVAL;
    auto lock = smb::SmbLock();
    int error = 0;
    std::shared_ptr<smb::Connection> connection =
        smb::Connection::Create(smb::CredentialsOf(user, password), error);
    if (!connection) return error;
    SMBCCTX* context = connection->Context(error);
    if (!context) return error;
    const std::string url = smb::ShareUrl(root.server, root.share, "/");
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, url.c_str());
    if (!dir) return smb::LastSmbError();
    smbc_getFunctionClosedir(context)(context, dir);
    smb::RegisterConnection(root.server, root.share, std::move(connection));
    return 0;
}

// Takes the connection out of the registry, after which the share's paths go through the guest
// connection. Returns ENOTCONN when none was registered, and EBUSY when handles are open and
// `force` is false.
int CancelShareConnection(const std::string& remoteName, bool force) {
    const ResolvedPath root = ResolveStoredPath(remoteName);
    if (root.kind != PathKind::Share) return EINVAL;
    auto lock = smb::SmbLock();
    std::shared_ptr<smb::Connection> connection =
        smb::UnregisterConnection(root.server, root.share);
    if (!connection) return ENOTCONN;
    if (connection->openHandles > 0) {
        if (!force) {
            // Put back under the same lock that covered the removal, so other holders of the lock
            // never see the share without its connection.
            smb::RegisterConnection(root.server, root.share, std::move(connection));
            return EBUSY;
        }
        // Open files and listings keep the Connection object but lose its context, so their next
        // call fails with ENOTCONN. Without open handles this step is not needed: dropping the
        // last reference frees the context.
        connection->Shutdown();
    }
    return 0;
}

}  // namespace platform
