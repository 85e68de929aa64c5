/*
 * Reads the kernel's mount table, sorts its entries into pseudo, removable and other file systems,
 * and answers questions about paths from it. ListMountPoints reads the table afresh on each call,
 * while IsPseudoFileSystemRoot keeps the set from its first call. DeviceOfPath asks stat instead
 * and does not use the table.
 */
#include "platform/mount_points.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/stored_path.h"

namespace platform {
namespace {

// /proc/self/mounts writes blanks and some others in names as \ooo.
std::string Unescape(const std::string& text) {
    // "My\040Disk" becomes "My Disk". A backslash without three octal digits after it is kept as
    // it stands.
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string octal = text.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                result.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
                // With the loop's own step this passes all four characters.
                i += 3;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsPseudoFileSystemType(const std::string& type) {
    static const std::set<std::string> kPseudo = {
        "proc",     "sysfs",     "devtmpfs", "devpts",     "tmpfs",     "cgroup",   "cgroup2",
        "securityfs", "debugfs", "tracefs",  "mqueue",     "hugetlbfs", "pstore",   "bpf",
        "configfs", "fusectl",   "binfmt_misc", "autofs",  "efivarfs",  "ramfs",    "rpc_pipefs",
        "nsfs",     "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return kPseudo.count(type) > 0;
}

std::vector<MountPoint> ListMountPoints() {
    std::vector<MountPoint> points;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        MountPoint point;
        // The line is split before unescaping, or a blank inside a name would break it into two
        // fields.
        std::string directory;
        if (!(fields >> point.device >> directory >> point.type)) continue;
        point.directory = Unescape(directory);
        point.device = Unescape(point.device);
        point.pseudo = IsPseudoFileSystemType(point.type);
        // The prefixes end in a slash, so a file system mounted on /mnt itself does not count as
        // removable.
        point.removable = !point.pseudo && (StartsWith(point.directory, "/media/") ||
                                            StartsWith(point.directory, "/mnt/") ||
                                            StartsWith(point.directory, "/run/media/"));
        points.push_back(point);
    }
    return points;
}

bool IsPseudoFileSystemRoot(const std::string& stored) {
    // Initialisation of a local static is thread-safe. File systems mounted later are not noticed.
    static const std::set<std::string> roots = [] {
        std::set<std::string> pseudo;
        for (const MountPoint& point : ListMountPoints())
            if (point.pseudo) pseudo.insert(point.directory);
        return pseudo;
    }();
    const ResolvedPath resolved = ResolveStoredPath(stored);
    // Just the mount point itself matches, not the directories below it.
    return resolved.kind == PathKind::Local && roots.count(resolved.native) > 0;
}

int DeviceOfPath(const std::string& path, unsigned long long& device) {
    std::string at = path.empty() ? "/" : path;
    for (;;) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            device = static_cast<unsigned long long>(status.st_dev);
            return 0;
        }
        // Only a missing name leads on to the parent; another error, such as denied access, is
        // returned. With /a alone existing, /a/b/c is tried as /a/b/c, /a/b and /a.
        if (errno != ENOENT || at == "/") return errno;
        const size_t slash = at.rfind('/');
        at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
    }
}

}  // namespace platform
