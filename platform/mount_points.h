// The mounted file systems, as the kernel lists them (/proc/self/mounts).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct MountPoint {
    std::string directory;  // native, e.g. "/media/ann/USB"
    std::string device;     // e.g. "/dev/sdb1", or the pseudo file system's name
    std::string type;       // e.g. "ext4", "proc"
    // A file system made by the kernel (proc, sysfs, devtmpfs, tmpfs, ...):
    // nothing on it is worth a backup, and reading it may never end.
    bool pseudo = false;
    // Where desktops mount removable and extra disks (/media, /mnt, /run/media).
    bool removable = false;
};

// Every mount point, in the kernel's order; empty when the list is unreadable.
std::vector<MountPoint> ListMountPoints();

// Whether a file-system type is one of the kernel's pseudo file systems.
bool IsPseudoFileSystemType(const std::string& type);

// Whether the stored path (C:\proc, a mapped letter's directory, ...) is
// the mount point of a pseudo file system. The mount table is read once per
// process: a backup run asks for every directory it enters. Any thread.
bool IsPseudoFileSystemRoot(const std::string& stored);

// The device number of the file system holding `path`, or of its nearest
// existing parent when it does not exist yet: 0 or an errno value.
int DeviceOfPath(const std::string& path, unsigned long long& device);

}  // namespace platform
