/*
 * Implements files, directory listings and path operations for local paths directly on Linux
 * system calls. OpenFileAt checks what it opened and hands the descriptor to a LocalFile, while
 * the two listing functions hand a DIR stream to a LocalListing; each object closes what it was
 * given. The path operations that can fail mostly return 0 or an errno value, and File methods
 * return false or -1 and leave the errno value in error_ or in the caller's error. Changes to
 * paths in the scope of power_cut.h take the lock from power::Hold, call a Before hook, make the
 * system call and, for some operations, call an After hook on success. Injected faults are taken
 * ahead of the real call and replace it.
 */
#include "platform/local_file_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/metadata_reading.h"
#include "platform/fault_injection.h"
#include "platform/full_transfer.h"
#include "platform/listing_impl.h"
#include "platform/power_cut.h"

namespace platform::local {
namespace {

FileTime FromTimestamp(const struct statx_timestamp& t) {
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

// Looks at the mode of the entry itself. Whatever is not a regular file, directory or link becomes
// Special, and FillInfo then tells those kinds apart.
EntryType TypeOfMode(unsigned mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Symlink;
    return EntryType::Special;
}

void FillInfo(const struct statx& st, FileInfo& info) {
    info.type = TypeOfMode(st.stx_mode);
    uint32_t attributes = 0;
    if (info.type == EntryType::Directory) attributes |= kAttributeDirectory;
    if (info.type == EntryType::File) attributes |= kAttributeArchive;
    if (info.type == EntryType::Symlink) attributes |= kAttributeArchive | kAttributeReparsePoint;
    // Only the owner's write bit counts; group and other permissions do not make an entry
    // read-only or writable here.
    if ((st.stx_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
    // The permission bits, with set-id and sticky bits, travel in the upper half of the
    // attributes. Mode 0644 is 0x1A4 and becomes 0x01A40000; the largest value, 07777, ends at bit
    // 27, so nothing is lost.
    attributes |= (static_cast<uint32_t>(st.stx_mode) & 07777u) << 16;
    // Not every file system records a birth time. The mask tells whether statx filled it in;
    // without it the change time stands in, as a zero field would read as a real date.
    info.attributes = attributes;
    info.creationTime = (st.stx_mask & STATX_BTIME) ? FromTimestamp(st.stx_btime)
                                                    : FromTimestamp(st.stx_ctime);
    info.lastAccessTime = FromTimestamp(st.stx_atime);
    info.lastWriteTime = FromTimestamp(st.stx_mtime);
    // A directory's own size depends on the file system and says nothing about its contents, so it
    // is reported as 0.
    info.size = info.type == EntryType::Directory ? 0 : st.stx_size;
    info.local = true;
    info.owner = st.stx_uid;
    info.group = st.stx_gid;
    info.links = st.stx_nlink;
    info.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    info.inode = st.stx_ino;
    // statx counts blocks in units of 512 bytes whatever the block size of the file system: 8
    // blocks are 4096 bytes. A sparse file can therefore show less here than in size.
    info.allocatedBytes = static_cast<uint64_t>(st.stx_blocks) * 512;
    info.changeTime = FromTimestamp(st.stx_ctime);
    if (info.type == EntryType::Special) {
        // Regular files, directories and links were sorted out by TypeOfMode, so a socket is what
        // remains after these three tests.
        info.special = S_ISFIFO(st.stx_mode)  ? SpecialKind::Fifo
                       : S_ISCHR(st.stx_mode) ? SpecialKind::CharacterDevice
                       : S_ISBLK(st.stx_mode) ? SpecialKind::BlockDevice
                                              : SpecialKind::Socket;
        info.specialDevice = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    }
}

int StatAt(int dirFd, const char* name, FileInfo& info) {
    struct statx st {};
    // Describes a link itself, not its target, and does not trigger an automount just by looking
    // at a mount point. The info is filled only on success.
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return errno;
    FillInfo(st, info);
    return 0;
}

// Owns the descriptor from construction to Close. Read, Write and Seek work with the file position
// that the kernel keeps; ReadShared and WriteShared take an offset and report through the caller's
// error, so they touch neither the position nor error_.
class LocalFile final : public File {
public:
    // A `tracked` file lies in the simulated disk's scope (power_cut.h).
    LocalFile(int fd, bool tracked) : fd_(fd), tracked_(tracked) {}
    ~LocalFile() override { Close(); }

    int64_t Read(void* buffer, size_t count) override {
        if (const int fault = TakeReadFault()) {
            error_ = fault;
            return -1;
        }
        return ReadFully(
            static_cast<char*>(buffer), count,
            [this](char* data, size_t size) { return ::read(fd_, data, size); }, error_);
    }

    bool Write(const void* buffer, size_t count) override {
        if (const int fault = TakeWriteFault()) {
            error_ = fault;
            return false;
        }
        const auto held = Hold();
        // The write goes to the current position, so -1 is passed where WriteAtOffset passes a
        // real offset. The lock in held lasts to the end of the method, so the hook and the write
        // happen under one hold.
        if (tracked_) power::BeforeWrite(fd_, -1, buffer, count);
        return WriteFully(
            static_cast<const char*>(buffer), count,
            [this](const char* data, size_t size) { return ::write(fd_, data, size); }, error_);
    }

    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        int error = 0;
        const int64_t got = ReadShared(buffer, count, offset, error);
        // Sets error_ only on failure, so a successful read does not wipe out an earlier error.
        if (error != 0) error_ = error;
        return got;
    }

    bool SharedReads() const override { return true; }

    int DataRanges(uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& ranges) override {
        // Finding the ranges may move the file position, which a later Read or Write depends on,
        // so it is saved and put back. A descriptor that cannot seek has nothing to restore.
        const off_t position = ::lseek(fd_, 0, SEEK_CUR);
        const int error = DataRangesOfDescriptor(fd_, size, ranges);
        if (position >= 0) ::lseek(fd_, position, SEEK_SET);
        return error;
    }

    int ExtendedAttributes(std::vector<std::pair<std::string, std::string>>& attributes) override {
        return ReadAttributesWith(
            [this](char* buffer, size_t size) { return ::flistxattr(fd_, buffer, size); },
            [this](const char* name, void* buffer, size_t size) { return ::fgetxattr(fd_, name, buffer, size); },
            attributes);
    }

    int64_t ReadShared(void* buffer, size_t count, int64_t offset, int& error) override {
        error = 0;
        if (const int fault = TakeReadFault()) {
            error = fault;
            return -1;
        }
        off_t at = static_cast<off_t>(offset);
        return ReadFully(
            static_cast<char*>(buffer), count,
            [this, &at](char* data, size_t size) {
                const ssize_t got = ::pread(fd_, data, size, at);
                // Moves on by what was really read, so that a further call continues there: if 100
                // bytes are wanted at 1000 and 60 arrive, the next call reads at 1060. pread
                // itself leaves the file position alone.
                if (got > 0) at += got;
                return got;
            },
            error);
    }

    bool WriteAt(const void* buffer, size_t count, int64_t offset) override {
        if (const int fault = TakeWriteFault()) {
            error_ = fault;
            return false;
        }
        return WriteAtOffset(buffer, count, offset, error_);
    }

    bool SharedWrites() const override { return true; }

    bool WriteShared(const void* buffer, size_t count, int64_t offset, int& error) override {
        error = 0;
        return WriteAtOffset(buffer, count, offset, error);
    }

    // All of `count` bytes at `offset`, whatever the file position.
    bool WriteAtOffset(const void* buffer, size_t count, int64_t offset, int& error) {
        const auto held = Hold();
        if (tracked_) power::BeforeWrite(fd_, offset, buffer, count);
        off_t at = static_cast<off_t>(offset);
        return WriteFully(
            static_cast<const char*>(buffer), count,
            [this, &at](const char* data, size_t size) {
                const ssize_t put = ::pwrite(fd_, data, size, at);
                // As in ReadShared, a short write moves the offset on, so the rest lands right
                // behind the part already written.
                if (put > 0) at += put;
                return put;
            },
            error);
    }

    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int whence = origin == SeekOrigin::Begin ? SEEK_SET
                           : origin == SeekOrigin::Current ? SEEK_CUR
                                                           : SEEK_END;
        // Position is a Seek by 0 from the current place, so it comes through here too and sets
        // error_ when the descriptor cannot seek.
        const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (result < 0) {
            error_ = errno;
            return -1;
        }
        return result;
    }

    int64_t Position() override { return Seek(0, SeekOrigin::Current); }

    int64_t Length() override {
        // Asks for the size through fstat instead of seeking to the end, so the file position does
        // not move.
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = errno;
            return -1;
        }
        return st.st_size;
    }

    bool Truncate(int64_t length) override {
        const auto held = Hold();
        // Runs while the file still has its old length and content; after ftruncate the part cut
        // off could no longer be read.
        if (tracked_) power::BeforeTruncate(fd_, length);
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

    void StartWriteback(int64_t offset, int64_t length) override {
        // A hint: a failure shows in the next sync.
        ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
    }

    bool Sync() override {
        // An injected fault returns before the hooks, so the simulated disk does not take the data
        // as synced.
        if (const int fault = TakeSyncFault()) {
            error_ = fault;
            return false;
        }
        const auto held = Hold();
        if (tracked_) power::BeforeSync(fd_);
        // fdatasync writes the data and the metadata needed to read it back, such as the size, but
        // may leave out times. AfterSync follows only when it succeeded.
        if (::fdatasync(fd_) != 0) {
            error_ = errno;
            return false;
        }
        if (tracked_) power::AfterSync(fd_);
        return true;
    }

    // Open file description locks: per open file, not per process, so two
    // objects of one process exclude each other too.
    bool LockByte(int64_t offset, bool exclusive, bool wait) override {
        // The empty braces matter: l_pid must be 0 for open file description locks, or fcntl
        // refuses the call.
        struct flock lock {};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(offset);
        lock.l_len = 1;
        while (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
            // A signal can interrupt the waiting form, so the call is made again. A lock held
            // elsewhere may be reported as EACCES or EAGAIN; both become EWOULDBLOCK, so callers
            // have one value to test.
            if (errno == EINTR) continue;
            error_ = (errno == EACCES || errno == EAGAIN) ? EWOULDBLOCK : errno;
            return false;
        }
        return true;
    }

    void UnlockByte(int64_t offset) override {
        struct flock lock {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(offset);
        lock.l_len = 1;
        ::fcntl(fd_, F_OFD_SETLK, &lock);
    }

    bool Identity(uint64_t& device, uint64_t& inode) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return false;
        // Both numbers are needed, since an inode number is unique only within its device.
        device = st.st_dev;
        inode = st.st_ino;
        return true;
    }

    bool State(FileState& state) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = errno;
            return false;
        }
        state.size = static_cast<uint64_t>(st.st_size);
        state.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        state.changeTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        return true;
    }

    bool SetTimes(FileTime lastAccess, FileTime lastWrite) override {
        // The order is fixed by futimens: access time first, then write time.
        const timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
        if (::futimens(fd_, times) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

    bool TryLock(bool exclusive) override {
        // Covers the whole file and does not wait. The lock belongs to the open file, so a second
        // open of the same file conflicts with it even within one process.
        if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

    bool Close() override {
        if (fd_ < 0) return true;
        const int result = ::close(fd_);
        // Forgotten before the result is looked at: Linux releases the descriptor even when close
        // reports an error, and a second close could hit a file opened since under the same
        // number. It also makes a repeated Close, such as the destructor's, do nothing.
        fd_ = -1;
        if (result != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

private:
    // An untracked file gets an empty lock that holds no mutex, so its writes do not wait for one
    // another here.
    std::unique_lock<std::mutex> Hold() const { return tracked_ ? power::Hold() : std::unique_lock<std::mutex>(); }

    int fd_;
    bool tracked_ = false;
};

// Reads names from the stream and information by a separate stat for each name. Both NextName and
// InfoOf are overridden, so the map of kept entries in the base class is not used.
class LocalListing final : public DirectoryListing::Impl {
public:
    explicit LocalListing(DIR* dir) : dir_(dir) {}
    ~LocalListing() override { closedir(dir_); }

    bool Next(FileInfo& entry) override {
        for (;;) {
            const char* name = NextDirent();
            if (!name) return false;
            // An entry that vanished is skipped and the loop takes the next name, so false means
            // the end or a readdir failure. The name is copied into a string for InfoOf before
            // readdir runs again, which may overwrite it.
            if (InfoOf(name, entry)) return true;
        }
    }

    bool NextName(std::string& name) override {
        const char* next = NextDirent();
        if (!next) return false;
        name = next;
        return true;
    }

    // A name that vanished between readdir and stat is left out; any other
    // failure is the caller's to report.
    bool InfoOf(const std::string& name, FileInfo& entry) const override {
        entry = FileInfo{};
        // Relative to the open directory, so the answer stays right even if the directory is
        // renamed during the listing.
        const int statError = StatAt(dirfd(dir_), name.c_str(), entry);
        if (statError == ENOENT) return false;
        if (statError != 0) {
            entry = FileInfo{};
            // An entry that may not be examined still appears, with its name and the error and
            // otherwise default fields.
            entry.infoError = statError;
        }
        entry.name = name;
        return true;
    }

private:
    const char* NextDirent() {
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared first, so error becomes 0 at a normal end.
            errno = 0;
            const dirent* d = readdir(dir_);
            if (!d) {
                error = errno;
                return nullptr;
            }
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) return d->d_name;
        }
    }

public:

private:
    DIR* dir_;
};

}  // namespace

timespec ToTimespec(FileTime t) {
    int64_t seconds = 0, nanoseconds = 0;
    UnixFromFileTime(t, seconds, nanoseconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    return ts;
}

int GetFileInfoAt(int directory, const std::string& name, FileInfo& info) {
    info = FileInfo{};
    const int error = StatAt(directory, name.c_str(), info);
    if (error == 0) info.name = name;
    return error;
}

int GetFileInfo(const std::string& native, FileInfo& info) {
    info = FileInfo{};
    const int error = StatAt(AT_FDCWD, native.c_str(), info);
    if (error == 0) {
        // The name is the part after the last slash: "/srv/a.txt" gives "a.txt", and a path
        // without a slash is its own name.
        const size_t slash = native.rfind('/');
        info.name = slash == std::string::npos ? native : native.substr(slash + 1);
    }
    return error;
}

bool FileIdentity(const std::string& native, uint64_t& device, uint64_t& inode) {
    struct stat st {};
    // lstat gives the identity of a link itself, so a link and its target count as two different
    // files.
    if (::lstat(native.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

int ReadLink(const std::string& native, std::string& text) {
    text.clear();
    // A link text has no size limit of its own: grow until it fits.
    for (size_t capacity = 256;; capacity *= 2) {
        std::string buffer(capacity, '\0');
        const ssize_t n = ::readlink(native.c_str(), buffer.data(), capacity);
        if (n < 0) return errno;
        // readlink cuts a long text silently and adds no zero, so a result that fills the buffer
        // may be incomplete. A text of 256 bytes fills the first buffer, is read again with 512
        // and is then accepted.
        if (static_cast<size_t>(n) < capacity) {
            text.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
    }
}

int MakeDirectory(const std::string& native, unsigned mode) {
    const bool tracked = power::InScope(native);
    const auto held = power::Hold();
    if (tracked) power::BeforeMakeDirectory(native);
    // The process umask can take bits away from the mode. The After hook is reached only once the
    // directory exists.
    if (::mkdir(native.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
    if (tracked) power::AfterMakeDirectory(native);
    return 0;
}

int RemoveFile(const std::string& native) {
    const bool tracked = power::InScope(native);
    const auto held = power::Hold();
    if (tracked) power::BeforeUnlink(native);
    return ::unlink(native.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to) {
    // Either end in scope is enough, because a rename changes the directories of both names.
    const bool tracked = power::InScope(from) || power::InScope(to);
    const auto held = power::Hold();
    if (tracked) power::BeforeRename(from, to);
    // Replaces an existing target in one step. Across file systems it fails with EXDEV, which goes
    // to the caller; nothing is copied here.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SetFileTimes(const std::string& native, FileTime lastAccess, FileTime lastWrite) {
    const timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    // Changes the times of a link itself rather than of the file it points to.
    return ::utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

std::unique_ptr<File> OpenFile(const std::string& native, unsigned flags, int& error,
                               unsigned mode) {
    // Passing AT_FDCWD lets OpenFileAt treat the name as an ordinary path, which is also its
    // condition for tracking.
    return OpenFileAt(AT_FDCWD, native, flags, error, mode);
}

std::unique_ptr<File> OpenFileAt(int directory, const std::string& name, unsigned flags,
                                 int& error, unsigned mode) {
    int oflags = O_CLOEXEC;
    if ((flags & kOpenRead) && (flags & kOpenWrite)) oflags |= O_RDWR;
    else if (flags & kOpenWrite) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    if (flags & kOpenCreate) oflags |= O_CREAT;
    if (flags & kOpenTruncate) oflags |= O_TRUNC;
    if (flags & kOpenAppend) oflags |= O_APPEND;
    if (flags & kOpenExclusive) oflags |= O_EXCL;
    if (flags & kOpenNoFollow) oflags |= O_NOFOLLOW;
    // An exclusive create opens a new regular file and nothing else.
    const bool fresh = (oflags & O_CREAT) && (oflags & O_EXCL);
    // Never block on a FIFO or a device that a path happens to name.
    if (!fresh) oflags |= O_NONBLOCK;
    // A name relative to another directory descriptor is not a full path that could be checked
    // against the scope, so only plain paths opened for writing are tracked.
    const bool tracked = directory == AT_FDCWD && (flags & kOpenWrite) && power::InScope(name);
    const auto held = tracked ? power::Hold() : std::unique_lock<std::mutex>();
    // openat does not tell whether it created the file, so the name is tested first, under the
    // lock. Links are not followed, so a dangling link counts as an existing name.
    const bool creates = tracked && (oflags & O_CREAT) && ::faccessat(AT_FDCWD, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
    if (creates) power::BeforeCreate(name);
    const int fd = ::openat(directory, name.c_str(), oflags, static_cast<mode_t>(mode));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (creates) power::AfterCreate(name);
    // Without an exclusive create the name may stand for anything. A FIFO, device or socket is
    // refused with EINVAL, and a directory, which opens fine for reading, with EISDIR.
    if (!fresh) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
            ::close(fd);
            error = EINVAL;
            return nullptr;
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            error = EISDIR;
            return nullptr;
        }
        // The status flags are the ones asked for: no F_GETFL needed.
        ::fcntl(fd, F_SETFL, oflags & ~O_NONBLOCK);
    }
    // On the descriptor: the name may already stand for something else.
    if ((flags & kOpenExactMode) && (flags & kOpenExclusive) &&
        ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        // Saved before close, which may change errno.
        error = errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    // From here on the LocalFile owns the descriptor and closes it.
    return std::make_unique<LocalFile>(fd, tracked);
}

std::unique_ptr<DirectoryListing::Impl> OpenListingAt(int directory, int& error) {
    // The listing owns a copy of the descriptor. Opening "." anew would
    // need search permission, which a listable directory may lack; the
    // copy shares the position, so it starts from the beginning.
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    // On success the stream owns the copy and closedir closes it; on failure the copy is still
    // ours to close. The caller's own descriptor stays open either way.
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        error = errno;
        if (copy >= 0) ::close(copy);
        return nullptr;
    }
    ::rewinddir(dir);
    error = 0;
    return std::make_unique<LocalListing>(dir);
}

std::unique_ptr<DirectoryListing::Impl> OpenListing(const std::string& native, int& error) {
    DIR* dir = ::opendir(native.c_str());
    if (!dir) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<LocalListing>(dir);
}

// realpath needs every part of the path to exist. When it fails, the path comes back unchanged, so
// the caller gets a usable string but no sign of the failure.
std::string ResolveLinks(const std::string& native) {
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (!resolved) return native;
    std::string result = resolved;
    ::free(resolved);
    return result;
}

// Makes creations, renames and removals in the directory durable; syncing a file does not by
// itself secure the entry that names it.
int SyncDirectory(const std::string& native) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    const bool tracked = power::InScope(native);
    const auto held = power::Hold();
    if (tracked) power::BeforeSyncDirectory(native);
    // The errno value is copied into result at once, because the hook and close that follow may
    // change it. A fault also passes through here, so the descriptor is closed in that case too.
    if (const int fault = TakeSyncFault()) result = fault;
    else if (::fsync(fd) != 0) result = errno;
    if (tracked && result == 0) power::AfterSyncDirectory(native);
    ::close(fd);
    return result;
}

}  // namespace platform::local
