/*
 * Reads and sets ownership, permission bits, extended attributes and data ranges through Linux
 * calls, and makes special files and hard links. The calls that take a DirectoryHandle work from
 * its descriptor and return the errno of a failed system call. The lookups of names by id share
 * two caches behind one mutex. When one file gets several of these properties, the owner comes
 * first: on Linux a change of owner can clear the set-user-ID and set-group-ID bits and the file's
 * capabilities.
 */
#include "platform/file_metadata.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/metadata_reading.h"

namespace platform {
namespace {

// The user and group databases may sit behind a network service: each id
// is asked once.
std::mutex g_namesMutex;
// Both maps are guarded by g_namesMutex and only grow. An empty string is an answer too: the id
// was asked for and no name was found.
std::map<uint32_t, std::string> g_userNames;
std::map<uint32_t, std::string> g_groupNames;

// A name in a held directory as a path the *at-less calls (the xattr
// calls have no *at form) reach without walking anything but the handle.
int HeldPathOf(const DirectoryHandle& directory, const std::string& name, std::string& path) {
    const int fd = directory.Descriptor();
    if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
    // A slash or a dot name could lead out of the held directory or through a link on the way, so
    // only one plain component passes.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return EINVAL;
    path = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty()) path += "/" + name;
    return 0;
}

int Result(int value) { return value == 0 ? 0 : errno; }

}  // namespace

uint32_t EffectiveUser() { return ::geteuid(); }
uint32_t EffectiveGroup() { return ::getegid(); }

std::string UserNameOf(uint32_t user) {
    // Held during the database call as well, so that two threads wanting the same new id do not
    // both ask; a slow answer holds up group names too.
    std::lock_guard<std::mutex> lock(g_namesMutex);
    if (const auto found = g_userNames.find(user); found != g_userNames.end()) return found->second;
    passwd entry{}, *result = nullptr;
    char buffer[4096];
    std::string name;
    // A return of 0 with a null result means the id has no entry. The name is copied because
    // pw_name points into the local buffer.
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &result) == 0 && result) name = result->pw_name;
    g_userNames[user] = name;
    return name;
}

std::string GroupNameOf(uint32_t group) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    if (const auto found = g_groupNames.find(group); found != g_groupNames.end()) return found->second;
    ::group entry{}, *result = nullptr;
    char buffer[16384];
    std::string name;
    if (::getgrgid_r(group, &entry, buffer, sizeof buffer, &result) == 0 && result) name = result->gr_name;
    g_groupNames[group] = name;
    return name;
}

bool UserIdOf(const std::string& name, uint32_t& user) {
    passwd entry{}, *result = nullptr;
    char buffer[4096];
    if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return false;
    user = result->pw_uid;
    return true;
}

bool GroupIdOf(const std::string& name, uint32_t& group) {
    ::group entry{}, *result = nullptr;
    char buffer[16384];
    if (name.empty() || ::getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return false;
    group = result->gr_gid;
    return true;
}

int ReadExtendedAttributesAt(const DirectoryHandle& directory, const std::string& name,
                             std::vector<std::pair<std::string, std::string>>& attributes) {
    attributes.clear();
    // The directory itself goes by descriptor: /proc/self/fd/N is a link, and the l-calls below
    // would act on that link, not on the directory behind it.
    if (name.empty()) {
        const int fd = directory.Descriptor();
        if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
        return ReadAttributesWith(
            [&](char* buffer, size_t size) { return ::flistxattr(fd, buffer, size); },
            [&](const char* attribute, void* buffer, size_t size) { return ::fgetxattr(fd, attribute, buffer, size); },
            attributes);
    }
    std::string path;
    if (const int error = HeldPathOf(directory, name, path); error != 0) return error;
    return ReadAttributesWith(
        [&](char* buffer, size_t size) { return ::llistxattr(path.c_str(), buffer, size); },
        [&](const char* attribute, void* buffer, size_t size) { return ::lgetxattr(path.c_str(), attribute, buffer, size); },
        attributes);
}

int DataRangesOfDescriptor(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    ranges.clear();
    int error = 0;
    // Each round finds the next data and the hole that ends it. With size 10000 and data only from
    // 4096 to 8192, the first round stores (4096, 4096) and goes on at 8192, where SEEK_DATA fails
    // with ENXIO and ends the loop. A size of 0 leaves no ranges. The lseek calls move the
    // descriptor's file offset, so a caller that reads by position must seek again.
    for (off_t at = 0; static_cast<uint64_t>(at) < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) error = errno;  // ENXIO: nothing but a hole to the end
            break;
        }
        // The file may have grown since `size` was taken: data past it is left out, and a range
        // that crosses it is cut below.
        if (static_cast<uint64_t>(data) >= size) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) {
            error = errno;
            break;
        }
        if (static_cast<uint64_t>(hole) > size) hole = static_cast<off_t>(size);
        ranges.emplace_back(static_cast<uint64_t>(data), static_cast<uint64_t>(hole - data));
        at = hole;
    }
    if (error == EINVAL) {  // no SEEK_DATA here: all of it is data
        ranges.assign(1, {0, size});
        error = 0;
    }
    return error;
}

int SetOwnerAt(const DirectoryHandle& directory, const std::string& name, uint32_t user, uint32_t group) {
    const int fd = directory.Descriptor();
    if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
    if (name.empty()) return Result(::fchown(fd, user, group));
    return Result(::fchownat(fd, name.c_str(), user, group, AT_SYMLINK_NOFOLLOW));
}

int SetModeAt(const DirectoryHandle& directory, const std::string& name, unsigned mode) {
    const int fd = directory.Descriptor();
    if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
    if (name.empty()) return Result(::fchmod(fd, static_cast<mode_t>(mode & 07777)));
    return Result(::fchmodat(fd, name.c_str(), static_cast<mode_t>(mode & 07777), 0));
}

int SetExtendedAttributeAt(const DirectoryHandle& directory, const std::string& name,
                           const std::string& attribute, const std::string& value) {
    if (name.empty()) {
        const int fd = directory.Descriptor();
        if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
        // Flags 0 creates the attribute or replaces its value. The length is passed, so a value
        // may hold zero bytes.
        return Result(::fsetxattr(fd, attribute.c_str(), value.data(), value.size(), 0));
    }
    std::string path;
    if (const int error = HeldPathOf(directory, name, path); error != 0) return error;
    return Result(::lsetxattr(path.c_str(), attribute.c_str(), value.data(), value.size(), 0));
}

int MakeSpecialAt(const DirectoryHandle& directory, const std::string& name, SpecialKind kind, unsigned mode,
                  uint64_t device) {
    const int fd = directory.Descriptor();
    if (fd < 0) return directory.IsOpen() ? ENOTSUP : EBADF;
    if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
    mode_t type = 0;
    switch (kind) {
        case SpecialKind::Fifo: type = S_IFIFO; break;
        case SpecialKind::CharacterDevice: type = S_IFCHR; break;
        case SpecialKind::BlockDevice: type = S_IFBLK; break;
        case SpecialKind::Socket: type = S_IFSOCK; break;
        case SpecialKind::None: return EINVAL;
    }
    // The system takes the umask off these bits: 0666 under a umask of 022 makes a 0644 node.
    // `device` counts for the two device kinds only.
    return Result(::mknodat(fd, name.c_str(), type | static_cast<mode_t>(mode & 07777), static_cast<dev_t>(device)));
}

int MakeHardLinkAt(const DirectoryHandle& from, const std::string& existing, const DirectoryHandle& directory,
                   const std::string& name) {
    const int source = from.Descriptor(), target = directory.Descriptor();
    if (source < 0 || target < 0) return ENOTSUP;
    if (existing.empty() || name.empty() || name.find('/') != std::string::npos) return EINVAL;
    // With flags 0 a link named by `existing` gets the second name itself, not its target.
    // Directories on different file systems give EXDEV.
    return Result(::linkat(source, existing.c_str(), target, name.c_str(), 0));
}

}  // namespace platform
