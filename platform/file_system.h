// The file operations of the program, on stored paths (see stored_path.h).
// Every function maps the stored path to the local file system or an SMB
// share at the moment it calls the system. Results are 0 or an errno value
// unless said otherwise; nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/local_time.h"

namespace platform {

// Attribute bits of a listing entry: the Windows bits the formats keep, plus
// the POSIX permission bits (mode & 07777) shifted into bits 16..27.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
// A symbolic link (the reparse-point bit): its stored bytes are the link text.
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

enum class EntryType { File, Directory, Symlink, Special };

// What a special file (EntryType::Special) is.
enum class SpecialKind { None, Fifo, CharacterDevice, BlockDevice, Socket };

// What a listing gives for one name, and what GetFileInfo gives for a path.
struct FileInfo {
    EntryType type = EntryType::File;
    uint32_t attributes = 0;
    FileTime creationTime = 0;    // birth time where known, else status change
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    uint64_t size = 0;
    std::string name;             // listing entries only
    // Local entries: the device and inode numbers, so that what is opened
    // later can be checked to be what was listed; 0 where unknown.
    uint64_t device = 0;
    uint64_t inode = 0;
    // A listing entry whose information could not be read (a directory that
    // can be listed but not searched): the errno value, and only the name set.
    int infoError = 0;
    // The rest is known for local files only (`local`); a share leaves it 0.
    bool local = false;
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t links = 0;           // names of the inode
    uint64_t specialDevice = 0;   // a device node's own number (st_rdev)
    SpecialKind special = SpecialKind::None;
    uint64_t allocatedBytes = 0;  // blocks in use: fewer than the size in a sparse file
    FileTime changeTime = 0;      // status change (ctime), UTC
};

// Information on the object at `path` itself (a symbolic link is not followed).
int GetFileInfo(const std::string& path, FileInfo& info);

// The text of the symbolic link at `path`, exactly as stored (never
// resolved); 0 or an errno value (ENOTSUP on a share).
int ReadLink(const std::string& path, std::string& text);

bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);

// Backup sets hold copies of private files: the set's files are created
// for their owner alone, and so is a directory Keldra makes for a set.
// Existing files and directories keep their modes.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// A new directory gets `mode` (less the umask).
int MakeDirectory(const std::string& path, unsigned mode = 0777);
// MakeDirectory for `path` and every missing directory above it (a native
// path: parents by slashes); 0 when it exists already.
int MakeDirectoryPath(const std::string& path, unsigned mode);
int RemoveFile(const std::string& path);
int RenameFile(const std::string& from, const std::string& to);

// Sets the last-access and last-write times. The creation time cannot be set
// on Linux and is left alone.
int SetFileTimes(const std::string& path, FileTime lastAccess, FileTime lastWrite);

// A directory's entries, one at a time, in the file system's order ("." and
// ".." left out). Not copyable.
class DirectoryHandle;

class DirectoryListing {
public:
    DirectoryListing();
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // Starts listing the directory `path`; 0 or an errno value.
    int Open(const std::string& path);
    // The next entry; false at the end or on an error (see Error()).
    bool Next(FileInfo& entry);
    // Names first, their information after: the next name, false at the end
    // or on an error (see Error()); not mixed with Next.
    bool NextName(std::string& name);
    // The entry for a name NextName gave, as Next would give it (infoError
    // set when its information cannot be read); false when it has gone
    // meanwhile. Several threads may call it at once, once NextName has
    // returned false.
    bool InfoOf(const std::string& name, FileInfo& entry) const;
    int Error() const;
    void Close();

    class Impl;

private:
    friend class DirectoryHandle;
    std::unique_ptr<Impl> impl_;
};

// Flags of OpenFile.
enum OpenFlags : unsigned {
    kOpenRead = 0x01,
    kOpenWrite = 0x02,
    kOpenCreate = 0x04,      // create when missing
    kOpenTruncate = 0x08,
    kOpenAppend = 0x10,
    kOpenExclusive = 0x20,   // fail when the file exists
    kOpenNoFollow = 0x40,    // fail when the last component is a symbolic link
    kOpenExactMode = 0x80,   // with kOpenExclusive: the new file gets `mode` whatever the umask
};

enum class SeekOrigin { Begin, Current, End };

// What an open file's own status says of its contents: when any of these
// differ after a read from before it, the file changed while it was read.
struct FileState {
    uint64_t size = 0;
    FileTime lastWriteTime = 0;
    FileTime changeTime = 0;  // 0 where the system keeps none
    bool operator==(const FileState&) const = default;
};

// An open file. The record store, the backup and the restore all read and
// write through this one door, so tests can make writes and syncs fail.
class File {
public:
    virtual ~File() = default;
    // Bytes read (0 at the end), or -1 with Error() set.
    virtual int64_t Read(void* buffer, size_t count) = 0;
    // Writes every byte or fails with Error() set.
    virtual bool Write(const void* buffer, size_t count) = 0;
    // The new position, or -1 with Error() set.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    // Read and Write at `offset`, in one call where the system has one; the
    // position afterwards is unspecified.
    virtual int64_t ReadAt(void* buffer, size_t count, int64_t offset) {
        return Seek(offset, SeekOrigin::Begin) < 0 ? -1 : Read(buffer, count);
    }
    virtual bool WriteAt(const void* buffer, size_t count, int64_t offset) {
        return Seek(offset, SeekOrigin::Begin) >= 0 && Write(buffer, count);
    }
    // ReadAt for several threads at once on this one open file: a failure's
    // code goes to `error` (0 on success), never to Error(). Only where
    // SharedReads() says so.
    virtual bool SharedReads() const { return false; }
    virtual int64_t ReadShared(void* buffer, size_t count, int64_t offset, int& error) {
        (void)buffer, (void)count, (void)offset;
        error = kNotSupported;
        return -1;
    }
    // WriteAt for a thread other than the one that makes the file's other
    // calls, at a range no other call touches meanwhile: a failure's code
    // goes to `error`, never to Error(). Only where SharedWrites() says so.
    // It takes no injected write fault: the caller takes that when it hands
    // the write over, so that the faults keep their order.
    virtual bool SharedWrites() const { return false; }
    virtual bool WriteShared(const void* buffer, size_t count, int64_t offset, int& error) {
        (void)buffer, (void)count, (void)offset;
        error = kNotSupported;
        return false;
    }
    // Every extended attribute of the open file that can be read, as
    // ReadExtendedAttributesAt (file_metadata.h) gives them of a name; read
    // through the handle, so that a directory swapped for a link meanwhile
    // cannot lend another file's. None where the file has none to give.
    virtual int ExtendedAttributes(std::vector<std::pair<std::string, std::string>>& attributes) {
        attributes.clear();
        return 0;
    }
    // The ranges of the open file that hold data (SEEK_DATA / SEEK_HOLE),
    // as (offset, length) in increasing order, up to `size`; a file without
    // holes, or a system that cannot tell, gives one range.
    virtual int DataRanges(uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
        ranges.assign(size > 0 ? 1 : 0, {0, size});
        return 0;
    }
    virtual int64_t Position() = 0;
    virtual int64_t Length() = 0;
    virtual bool Truncate(int64_t length) = 0;
    // Asks the system to put the file's data on the disk.
    virtual bool Sync() = 0;
    // Asks the system to start writing these bytes to the disk and returns
    // without waiting, so that a later Sync has less left to wait for.
    // Nothing where the system has no such call.
    virtual void StartWriteback(int64_t /*offset*/, int64_t /*length*/) {}
    // Sets the last-access and last-write times of the open file.
    virtual bool SetTimes(FileTime lastAccess, FileTime lastWrite) = 0;
    // Places or removes an advisory lock on the whole file; false with Error()
    // EWOULDBLOCK when another process holds it.
    virtual bool TryLock(bool exclusive) = 0;
    // A lock on the one byte at `offset` (past the end too), held by this
    // open file until UnlockByte or Close, apart from TryLock's; `wait` blocks
    // until it is granted. False with Error() set: EWOULDBLOCK when another
    // open file holds it, ENOTSUP where there are no such locks.
    virtual bool LockByte(int64_t offset, bool exclusive, bool wait) {
        (void)offset, (void)exclusive, (void)wait;
        error_ = kNotSupported;
        return false;
    }
    virtual void UnlockByte(int64_t offset) { (void)offset; }
    // The file's device and inode numbers; false where unknown.
    virtual bool Identity(uint64_t& device, uint64_t& inode) {
        (void)device, (void)inode;
        return false;
    }
    // The status of the open file (fstat); false where unknown.
    virtual bool State(FileState& state) {
        (void)state;
        return false;
    }
    virtual bool Close() = 0;
    int Error() const { return error_; }

protected:
    static const int kNotSupported;
    int error_ = 0;
};

// The device and inode numbers of the file at `path` (links not followed);
// false where unknown (a share) or when there is none.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

// Opens `path`; null with `error` set on failure. New files get `mode`.
std::unique_ptr<File> OpenFile(const std::string& path, unsigned flags, int& error,
                               unsigned mode = 0644);

// Whole-file helpers.
int ReadWholeFile(const std::string& path, std::string& contents);
// Replaces `path` by a temporary file in the same directory, synced and
// renamed into place. A new file gets `newFileMode`; an existing one keeps its
// mode. Without `sync` the file is renamed unsynced: for a file that is
// rewritten often and whose loss in a crash does no harm.
int WriteFileAtomically(const std::string& path, const std::string& contents,
                        unsigned newFileMode, bool sync = true);
// Syncs a directory so that renames and new names in it reach the disk.
int SyncDirectory(const std::string& path);

// Fault injection for tests: the `countdown`-th write (or sync) from now on,
// counting every File of the process, fails with `errorCode`, and so does
// every one after it while `sticky` is set. A countdown of 0 disarms.
void InjectWriteFault(int countdown, int errorCode, bool sticky);
void InjectSyncFault(int countdown, int errorCode, bool sticky);
// The same for reads of local files.
void InjectReadFault(int countdown, int errorCode, bool sticky);
void ClearInjectedFaults();

}  // namespace platform
