// Stored paths (the Windows form kept in catalogs, selections and settings)
// and the native paths they stand for.
//
//   "C:\home\ann"          -> local "/home/ann" (C: is the file-system root)
//   "D:\x"                 -> local through [DriveLetters] D=/media/data in the
//                             settings file; an unmapped letter does not exist
//   "\\SERVER\SHARE\a\b"   -> a path on an SMB share
//   "\\?\/home/a\b"      -> local "/home/a\b", taken exactly (names may hold
//                             backslashes; for paths a stored path cannot hold)
//   anything else          -> native, every backslash turned into a slash
#pragma once

#include <map>
#include <string>

namespace platform {

enum class PathKind { Local, Share, Invalid };

struct ResolvedPath {
    PathKind kind = PathKind::Invalid;
    std::string native;     // Local: the native path. Share: "/a/b" below the share.
    std::string server;     // Share only.
    std::string share;      // Share only.
    int error = 0;          // Invalid: the errno value a call on it fails with.
};

ResolvedPath ResolveStoredPath(const std::string& stored);

// The text that names the native local path `native` exactly, and whether a
// text is one.
std::string ExactNativePath(const std::string& native);
bool IsExactNativePath(const std::string& path);

// "\\SERVER\SHARE" of a UNC path, empty for other paths.
std::string ShareRootOf(const std::string& stored);

// A selection's path below its drive or share root without its empty and
// "." components ("a\\.\b\" gives "a\b"); false for a path with a ".."
// component, which restores could never write back. `normalized` may be
// `relative`.
bool NormalizeRelativePath(const std::string& relative, std::string& normalized);

// Replaces the drive-letter table (upper-case letter -> native directory).
// Without a call the table is read once from the settings file's
// [DriveLetters] section.
void SetDriveLetterMap(const std::map<char, std::string>& letters);

// The table as it stands (read from the settings file on first use).
std::map<char, std::string> DriveLetterMap();

// Forgets the table so that the next resolution reads the settings file again.
void ReloadDriveLetterMap();

// Whether two stored paths name the same file. The root (a drive letter,
// \\SERVER\SHARE) is a name without case; below it names are
// case-sensitive on Linux and compare exactly.
bool SameStoredPath(const std::string& a, const std::string& b);

}  // namespace platform
