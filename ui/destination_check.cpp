/*
 * Judges where a backup destination lies by comparing native paths and disk device numbers. The
 * settings overload reduces the job's selections to native paths and passes them to the other
 * overload, which holds the actual rules. Network destinations pass unjudged.
 */
#include "ui/destination_check.h"

#include "config/settings_file.h"
#include "frame/text_utils.h"
#include "platform/display_path.h"
#include "platform/mount_points.h"
#include "platform/program_paths.h"

namespace {

// Compares whole path components: "/data/x" is inside "/data", but "/data2" is not, because the
// character after the prefix must be a slash. The root has its own case since it already ends in
// that slash; other folders must come without a trailing one.
bool Inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// The native path of a selection, or empty for one on a share or an
// unmapped letter.
std::string NativeSelection(const SelectionEntry& selection) {
    const std::string stored =
        selection.relativePath.empty() ? selection.drivePath
                                       : selection.drivePath + "\\" + selection.relativePath;
    const std::string shown = platform::DisplayPathOf(stored);
    return !shown.empty() && shown[0] == '/' ? shown : "";
}

}  // namespace

std::string DestinationFromTyped(const std::string& typed) {
    if (typed.rfind("smb://", 0) == 0) return platform::StoredPathOf(typed);
    // "/mnt/b//" becomes "/mnt/b"; the size test keeps "/" from shrinking to nothing.
    std::string directory = typed;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

std::string DestinationProblem(const SettingsFile& settings) {
    std::vector<std::string> selections;
    // Selections not in use are left out, so they cannot cause a warning.
    for (const SelectionEntry& selection : settings.selections)
        if (selection.inUse) selections.push_back(NativeSelection(selection));
    return DestinationProblem(settings.BackupDirectoryOfCurrentJob(), selections);
}

std::string DestinationProblem(const std::string& destination,
                               const std::vector<std::string>& selections) {
    if (destination.empty() || destination[0] != '/') return "";
    unsigned long long destinationDisk = 0;
    const bool diskKnown = platform::DeviceOfPath(destination, destinationDisk) == 0;
    // Starts false when the destination's disk is unknown or nothing is selected, so the same-disk
    // warning needs proof for every selection.
    bool allOnThatDisk = diskKnown && !selections.empty();
    for (const std::string& native : selections) {
        if (native.empty()) {
            // A selection without a native path counts as lying elsewhere, which rules out the
            // same-disk warning but not the check of the others.
            allOnThatDisk = false;
            continue;
        }
        if (Inside(destination, native))
            return "The backup folder lies inside " + native +
                   ", which this job backs up: every run would copy its own backups.";
        unsigned long long disk = 0;
        if (platform::DeviceOfPath(native, disk) != 0 || disk != destinationDisk) allOnThatDisk = false;
    }
    // Decided only after the loop, so a destination inside any selection is reported first, even
    // if that selection comes last.
    if (allOnThatDisk)
        return "The backup folder is on the same disk as everything this job backs up: a backup "
               "on the disk it protects does not survive that disk.";
    return "";
}

std::vector<std::string> DestinationPlaces() {
    std::vector<std::string> places;
    const std::vector<platform::MountPoint> mounts = platform::ListMountPoints();
    // Removable disks are taken whatever their path, so one mounted under /run is still offered
    // although the second pass skips that prefix.
    for (const platform::MountPoint& mount : mounts)
        if (mount.removable) places.push_back(mount.directory);
    // The root is skipped here because it is added at the end; the prefixes also drop what lies
    // below them, such as /boot/efi.
    for (const platform::MountPoint& mount : mounts)
        if (!mount.removable && !mount.pseudo && mount.directory != "/" &&
            mount.directory.rfind("/boot", 0) != 0 && mount.directory.rfind("/proc", 0) != 0 &&
            mount.directory.rfind("/sys", 0) != 0 && mount.directory.rfind("/dev", 0) != 0 &&
            mount.directory.rfind("/run", 0) != 0)
            places.push_back(mount.directory);
    const std::string home = platform::EnvironmentValue("HOME");
    if (!home.empty()) places.push_back(home);
    places.push_back("/");
    return places;
}
