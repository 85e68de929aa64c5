/*
 * Carries out operations on names inside a held directory: relative to a descriptor when the
 * handle is local, by joined stored path when it is on a share. Methods that take a name answer
 * EBADF on a closed handle and EINVAL unless the name is one component, then branch on whether the
 * descriptor is negative. Open makes a handle from a path, and OpenChild makes one from a handle.
 * For local directories OpenLocalChild and FollowLinkText call each other, so that links are
 * followed by hand, one component at a time, under one shared count.
 */
#include "platform/directory_handle.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/listing_impl.h"
#include "platform/local_file_system.h"
#include "platform/stored_path.h"

namespace platform {

const int kEntryChanged = ESTALE;

// A local handle holds a descriptor; a share handle only its stored path.
class DirectoryHandle::Impl {
public:
    // Takes ownership of `descriptor`, which is closed with this object.
    explicit Impl(int descriptor) : fd(descriptor) {}
    Impl() = default;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had gone to
    // another file.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    int fd = -1;  // -1: a share directory
};

namespace {

// The number of links one OpenChild may follow, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// The NUL test is needed because names go to the kernel through c_str(): "a\0b" would arrive there
// as "a".
bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// "/srv" is joined with "/", "C:\home" and "\\SERVER\SHARE" with "\".
char SeparatorFor(const std::string& path) { return !path.empty() && path[0] == '/' ? '/' : '\\'; }

// A directory that already ends in a separator gets no second one: "/" and "a" give "/a".
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/' || directory.back() == '\\')
        return directory + name;
    return directory + SeparatorFor(directory) + name;
}

// O_DIRECTORY makes the open fail on anything but a directory, and O_NOFOLLOW on a link at `name`.
// O_CLOEXEC keeps the descriptor from programs this process executes.
int OpenDirectoryAt(int directory, const char* name, bool noFollow) {
    return ::openat(directory, name,
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// The text of the link `name` in `directory`, when its owner is trusted;
// read from the link's own inode, so the owner checked is the text's.
int ReadTrustedLink(int directory, const std::string& name, std::string& text) {
    // O_PATH with O_NOFOLLOW opens the link itself instead of its target. The fstat and readlinkat
    // below then work on one inode, even if the name is replaced between them.
    const int link = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(link, &st) != 0) error = errno;
    else if (!S_ISLNK(st.st_mode)) error = EAGAIN;  // swapped back meanwhile
    else if (!TrustedOwner(st.st_uid)) error = ELOOP;
    if (error == 0) {
        char buffer[PATH_MAX];
        // The empty name means the link the descriptor stands for. readlinkat cuts a long text
        // without an error, so a length that fills the buffer counts as too long.
        const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
        if (length < 0) error = errno;
        else if (static_cast<size_t>(length) >= sizeof buffer) error = ENAMETOOLONG;
        else text.assign(buffer, static_cast<size_t>(length));
    }
    ::close(link);
    return error;
}

}  // namespace

// These are defaulted here because unique_ptr needs the complete Impl to destroy it, and the
// header only declares that class.
DirectoryHandle::DirectoryHandle() = default;
DirectoryHandle::~DirectoryHandle() = default;
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept = default;
DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept = default;
DirectoryHandle::DirectoryHandle(std::unique_ptr<Impl> impl, std::string path)
    : impl_(std::move(impl)), path_(std::move(path)) {}

// The old directory is let go first, so a failed Open leaves the handle closed with an empty path.
// A share directory is only looked up, as there is no descriptor to hold; a local one is opened,
// links in its path included.
int DirectoryHandle::Open(const std::string& path) {
    Close();
    const ResolvedPath resolved = ResolveStoredPath(path);
    if (resolved.kind == PathKind::Invalid) return resolved.error;
    if (resolved.kind == PathKind::Share) {
        FileInfo info;
        if (const int error = GetFileInfo(path, info); error != 0) return error;
        if (info.type != EntryType::Directory) return ENOTDIR;
        impl_ = std::make_unique<Impl>();
    } else {
        const int fd = OpenDirectoryAt(AT_FDCWD, resolved.native.c_str(), false);
        if (fd < 0) return errno;
        impl_ = std::make_unique<Impl>(fd);
    }
    // The path is kept as the caller wrote it, not in its resolved native form. Trailing
    // separators go, so "C:\a\" becomes "C:\a", while a lone "/" stays.
    path_ = path;
    while (path_.size() > 1 && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
    return 0;
}

bool DirectoryHandle::IsOpen() const { return impl_ != nullptr; }

// False for a closed handle as well as for one on a share.
bool DirectoryHandle::IsLocal() const { return impl_ && impl_->fd >= 0; }

void DirectoryHandle::Close() {
    impl_.reset();
    path_.clear();
}

std::string DirectoryHandle::PathOf(const std::string& name) const { return JoinPath(path_, name); }

namespace {

// OpenChild on a local directory, counting the links followed in `links`.
int OpenLocalChild(int parent, const std::string& parentPath, const std::string& name,
                   bool create, LinkRule rule, int& links, int& result, bool* created,
                   std::string* failedAt);

// Follows the text of a trusted link found in `parent`, component by
// component from "/" or from `parent`, under the same rule.
int FollowLinkText(int parent, const std::string& parentPath, const std::string& text,
                   LinkRule rule, int& links, int& result, std::string* failedAt) {
    // A relative text starts from a duplicate of `parent`: the loop closes `current` after each
    // step, and the caller's own descriptor must stay open.
    int current = text[0] == '/' ? OpenDirectoryAt(AT_FDCWD, "/", false)
                                 : ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return errno;
    std::string currentPath = text[0] == '/' ? "/" : parentPath;
    size_t start = 0;
    // For "../b" the rounds see ".." and "b", then `start` is 5, past the size of 4, and the loop
    // ends. The empty pieces that a leading, doubled or trailing "/" leaves are skipped.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        int next = -1;
        int error = 0;
        if (component == "..") {
            // ".." of a held directory is its real parent, never a link.
            next = OpenDirectoryAt(current, "..", true);
            if (next < 0) error = errno;
        } else {
            // `create` is false, so following a link makes no directories. Passing on the same
            // `links` counts nested links and cycles against one limit.
            error = OpenLocalChild(current, currentPath, component, false, rule, links, next,
                                   nullptr, failedAt);
        }
        ::close(current);
        // `current` is closed by now and a failed step opened nothing, so this return leaves no
        // descriptor behind.
        if (error != 0) return error;
        current = next;
        // This text serves the failure reports alone; the walk itself goes by descriptor. After
        // ".." it simply reads "/a/..".
        currentPath = JoinPath(currentPath, component);
    }
    // The caller now owns the descriptor. For a text of "/" no component was opened, and this is
    // the root itself.
    result = current;
    return 0;
}

// Tries a plain open that refuses links, and examines the entry only when that fails as it would
// for a link. A name that changes in between costs a round; after four rounds the answer is
// EAGAIN. On success `result` is a descriptor the caller must close.
int OpenLocalChild(int parent, const std::string& parentPath, const std::string& name,
                   bool create, LinkRule rule, int& links, int& result, bool* created,
                   std::string* failedAt) {
    const std::string path = JoinPath(parentPath, name);
    auto fail = [&](int error) {
        if (failedAt) *failedAt = path;
        return error;
    };
    if (!IsOneComponent(name)) return fail(EINVAL);
    // A few rounds: the name may change between the calls below.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = OpenDirectoryAt(parent, name.c_str(), true);
        if (fd >= 0) {
            result = fd;
            return 0;
        }
        const int error = errno;
        if (error == ENOENT && create) {
            // The new directory is not taken on trust: the next round opens it with the same
            // refusal of links. EEXIST means that another process or thread made the entry first,
            // so `created` is not set and the next round opens what is there.
            if (::mkdirat(parent, name.c_str(), 0700) == 0) {
                if (created) *created = true;
            } else if (errno != EEXIST) {
                return fail(errno);
            }
            continue;
        }
        // Both values can mean a link, but ENOTDIR also comes for an ordinary file, so the entry's
        // own type has to decide.
        if (error != ELOOP && error != ENOTDIR) return fail(error);
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry vanished after the open, so the next round starts afresh and may create
            // it.
            if (errno == ENOENT) continue;
            return fail(errno);
        }
        if (!S_ISLNK(st.st_mode)) return fail(ENOTDIR);
        // The count rises before it is compared, so 40 links pass and the 41st gives ELOOP. This
        // is also what ends a link that leads back to itself.
        if (rule == LinkRule::FollowNone || ++links > kMaxLinks) return fail(ELOOP);
        std::string text;
        const int readError = ReadTrustedLink(parent, name, text);
        // The name stopped being a link or disappeared since fstatat saw it; look again.
        if (readError == EAGAIN || readError == ENOENT) continue;
        if (readError != 0) return fail(readError);
        // An empty text has no component to open, and FollowLinkText would hand back the parent
        // directory itself.
        if (text.empty()) return fail(ENOENT);
        std::string innerFailure;
        const int followError =
            FollowLinkText(parent, parentPath, text, rule, links, result, &innerFailure);
        if (followError != 0) {
            // A refused link further on is named by its own path.
            if (failedAt) *failedAt = followError == ELOOP ? innerFailure : path;
            return followError;
        }
        return 0;
    }
    return fail(EAGAIN);
}

}  // namespace

// `child` is assigned on success alone, so a failed call leaves the handle it held untouched.
int DirectoryHandle::OpenChild(const std::string& name, bool create, LinkRule rule,
                               DirectoryHandle& child, bool* created,
                               std::string* failedAt) const {
    if (created) *created = false;
    if (!impl_) return EBADF;
    if (impl_->fd < 0) {
        const std::string path = PathOf(name);
        auto fail = [&](int error) {
            if (failedAt) *failedAt = path;
            return error;
        };
        if (!IsOneComponent(name)) return fail(EINVAL);
        FileInfo info;
        int error = GetFileInfo(path, info);
        if (error == ENOENT && create) {
            error = MakeDirectory(path);
            if (error == 0 && created) *created = true;
            // EEXIST means something else made the entry meanwhile. Either way it is looked up
            // again, so the type checks below apply to what stands there now.
            if (error == 0 || error == EEXIST) error = GetFileInfo(path, info);
        }
        if (error != 0) return fail(error);
        // On a share links are refused whatever `rule` says, since there is no descriptor from
        // which to follow them step by step.
        if (info.type == EntryType::Symlink) return fail(ELOOP);
        if (info.type != EntryType::Directory) return fail(ENOTDIR);
        child = DirectoryHandle(std::make_unique<Impl>(), path);
        return 0;
    }
    int links = 0;
    int fd = -1;
    const int error =
        OpenLocalChild(impl_->fd, path_, name, create, rule, links, fd, created, failedAt);
    if (error != 0) return error;
    // The path records the way taken: below "/a", a link "b" to "/x" gives "/a/b", though the
    // descriptor holds "/x".
    child = DirectoryHandle(std::make_unique<Impl>(fd), PathOf(name));
    return 0;
}

int DirectoryHandle::Stat(const std::string& name, FileInfo& info) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    if (impl_->fd < 0) return GetFileInfo(PathOf(name), info);
    return local::GetFileInfoAt(impl_->fd, name, info);
}

int DirectoryHandle::List(DirectoryListing& listing) const {
    // Closed before the checks, so that a failure does not leave an earlier listing open.
    listing.Close();
    if (!impl_) return EBADF;
    if (impl_->fd < 0) return listing.Open(path_);
    int error = 0;
    listing.impl_ = local::OpenListingAt(impl_->fd, error);
    return error;
}

bool DirectoryHandle::Holds(const FileInfo& listed) const {
    // An inode of 0 stands for an unknown identity. With nothing to compare, any open handle
    // passes and a closed one does not.
    if (!impl_ || impl_->fd < 0 || listed.inode == 0) return impl_ != nullptr;
    struct stat st {};
    return ::fstat(impl_->fd, &st) == 0 && S_ISDIR(st.st_mode) &&
           static_cast<uint64_t>(st.st_dev) == listed.device &&
           static_cast<uint64_t>(st.st_ino) == listed.inode;
}

// Two checks find a changed entry: the kind of failure when the open is refused, and the identity
// of the file when it succeeds.
std::unique_ptr<File> DirectoryHandle::OpenListedFile(const std::string& name,
                                                      const FileInfo& listed, int& error) const {
    const unsigned flags = kOpenRead | kOpenNoFollow;
    std::unique_ptr<File> file;
    if (!impl_) error = EBADF;
    else if (!IsOneComponent(name)) error = EINVAL;
    else if (impl_->fd < 0) file = OpenFile(PathOf(name), flags, error);
    else file = local::OpenFileAt(impl_->fd, name, flags, error, 0);
    if (!file) {
        // A link (O_NOFOLLOW), a directory, or a device or FIFO (which the
        // open refuses) where the listing saw a regular file.
        if (error == ELOOP || error == EISDIR || (error == EINVAL && IsOneComponent(name)))
            error = kEntryChanged;
        return nullptr;
    }
    uint64_t device = 0, inode = 0;
    // The identity is asked of the opened file, not of the name, so a later rename cannot alter
    // the answer. The comparison is left out when the listing has no inode or the file cannot tell
    // its own.
    if (listed.inode != 0 && file->Identity(device, inode) &&
        (device != listed.device || inode != listed.inode)) {
        error = kEntryChanged;
        return nullptr;
    }
    error = 0;
    return file;
}

int DirectoryHandle::ReadLink(const std::string& name, std::string& text) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    if (impl_->fd < 0) return platform::ReadLink(PathOf(name), text);
    // readlinkat does not report a cut text, so a full buffer is taken as a possible cut and
    // doubled. A text of 300 bytes fills 256 and then fits in 512.
    for (size_t capacity = 256;; capacity *= 2) {
        std::string buffer(capacity, '\0');
        const ssize_t n = ::readlinkat(impl_->fd, name.c_str(), buffer.data(), capacity);
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < capacity) {
            text.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
    }
}

std::unique_ptr<File> DirectoryHandle::CreateFile(const std::string& name, unsigned mode,
                                                  int& error, bool exact) const {
    // kOpenExclusive makes an existing name an error, so a file already there is not written over.
    const unsigned flags = kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow |
                           (exact ? kOpenExactMode : 0u);
    if (!impl_) error = EBADF;
    else if (!IsOneComponent(name)) error = EINVAL;
    else if (impl_->fd < 0) return OpenFile(PathOf(name), flags, error, mode);
    else return local::OpenFileAt(impl_->fd, name, flags, error, mode);
    return nullptr;
}

int DirectoryHandle::MakeLink(const std::string& text, const std::string& name) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    if (impl_->fd < 0) return ENOTSUP;
    return ::symlinkat(text.c_str(), impl_->fd, name.c_str()) == 0 ? 0 : errno;
}

int DirectoryHandle::Rename(const std::string& from, const std::string& to) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(from) || !IsOneComponent(to)) return EINVAL;
    if (impl_->fd < 0) return RenameFile(PathOf(from), PathOf(to));
    return ::renameat(impl_->fd, from.c_str(), impl_->fd, to.c_str()) == 0 ? 0 : errno;
}

int DirectoryHandle::RenameNoReplace(const std::string& from, const std::string& to) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(from) || !IsOneComponent(to)) return EINVAL;
    if (impl_->fd >= 0) {
        // With this flag the kernel tests for `to` and renames in one step, so nothing can appear
        // at `to` in between.
        if (::renameat2(impl_->fd, from.c_str(), impl_->fd, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // These two values can mean that the file system or the kernel lacks the flag or the call,
        // so the slower way below is tried. Others, EEXIST among them, are final. Shares reach the
        // slower way directly.
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    // A file system without the flag: look, then rename.
    FileInfo info;
    // Stat does not follow links, so even a link whose target is missing counts as standing at
    // `to`.
    const int error = Stat(to, info);
    if (error == 0) return EEXIST;
    if (error != ENOENT) return error;
    return Rename(from, to);
}

int DirectoryHandle::SyncFile(const std::string& name) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    int error = 0;
    std::unique_ptr<File> file =
        impl_->fd < 0 ? OpenFile(PathOf(name), kOpenRead | kOpenNoFollow, error)
                      : local::OpenFileAt(impl_->fd, name, kOpenRead | kOpenNoFollow, error, 0);
    if (!file) return error;
    // The error is fetched before Close, while the file is still open.
    if (!file->Sync()) error = file->Error();
    file->Close();
    return error;
}

int DirectoryHandle::Remove(const std::string& name) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    if (impl_->fd < 0) return RemoveFile(PathOf(name));
    // Without AT_REMOVEDIR this call refuses directories, and a link is removed itself, not its
    // target.
    return ::unlinkat(impl_->fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int DirectoryHandle::SetTimes(const std::string& name, FileTime lastAccess,
                              FileTime lastWrite) const {
    if (!impl_) return EBADF;
    if (!IsOneComponent(name)) return EINVAL;
    if (impl_->fd < 0) return SetFileTimes(PathOf(name), lastAccess, lastWrite);
    // utimensat expects the access time first and the write time second.
    const timespec times[2] = {local::ToTimespec(lastAccess), local::ToTimespec(lastWrite)};
    return ::utimensat(impl_->fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int DirectoryHandle::SetOwnMode(unsigned mode) const {
    if (!impl_) return EBADF;
    if (impl_->fd < 0) return 0;  // the server's business
    // The mask drops file type bits, so a full st_mode of 040755 becomes 0755; set-user-ID,
    // set-group-ID and sticky bits stay. The umask has no effect on fchmod.
    return ::fchmod(impl_->fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int DirectoryHandle::SetOwnTimes(FileTime lastAccess, FileTime lastWrite) const {
    if (!impl_) return EBADF;
    if (impl_->fd < 0) return SetFileTimes(path_, lastAccess, lastWrite);
    const timespec times[2] = {local::ToTimespec(lastAccess), local::ToTimespec(lastWrite)};
    return ::futimens(impl_->fd, times) == 0 ? 0 : errno;
}

int DirectoryHandle::Descriptor() const { return impl_ ? impl_->fd : -1; }

unsigned DefaultDirectoryMode() {
    // /proc tells the umask without changing it (umask() cannot read it
    // without setting it, and other threads may create files meanwhile).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "Umask:" followed by a tab and 0022, stoul skips the tab and reads octal 022, and
        // 0777 without those bits is 0755.
        if (line.rfind("Umask:", 0) == 0)
            return 0777u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    // Reached when the file cannot be read or has no such line; it equals the result for a umask
    // of 022.
    return 0755u;
}

}  // namespace platform
