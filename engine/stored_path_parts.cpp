/*
 * Takes stored paths apart at their backslashes and creates the directories they name.
 * EnsureDirectory uses SplitStoredPath to separate the root from the rest, then walks the rest
 * from the top down, handing each level to EnsureLevel and stopping at the first error.
 * HasDotComponent is a separate check that the other functions do not make themselves.
 */
#include "engine/stored_path_parts.h"

#include <cerrno>

#include "platform/file_system.h"

namespace {

// Where the root of `path` ends: the first backslash, or for "\\SERVER\SHARE"
// the backslash after the share name. npos when there is none.
size_t RootEnd(const std::string& path) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        const size_t serverEnd = path.find('\\', 2);
        if (serverEnd == std::string::npos) return std::string::npos;
        // Skips the server and share names: in "\\SRV\SHARE\A" the result is 11, the backslash
        // before "A".
        return path.find('\\', serverEnd + 1);
    }
    return path.find('\\');
}

// 0 when `level` is a directory (after creating it if it was missing).
int EnsureLevel(const std::string& level) {
    platform::FileInfo info;
    int error = platform::GetFileInfo(level, info);
    if (error == ENOENT) {
        error = platform::MakeDirectory(level);
        if (error == 0) return 0;
        if (error != EEXIST) return error;
        error = platform::GetFileInfo(level, info);  // made by someone else meanwhile
    }
    if (error != 0) return error;
    return info.type == platform::EntryType::Directory ? 0 : ENOTDIR;
}

}  // namespace

// For "C:\DATA\SUB\F.TXT" this gives root "C:", directory part "DATA\SUB", name "F.TXT" and depth
// 2.
bool SplitStoredPath(const std::string& path, std::string& root, std::string& directoryPart,
                     std::string& name, int& depth) {
    root.clear();
    directoryPart.clear();
    name.clear();
    depth = 0;
    const size_t rootEnd = RootEnd(path);
    if (rootEnd == std::string::npos) return false;
    root = path.substr(0, rootEnd);
    const std::string rest = path.substr(rootEnd + 1);
    const size_t last = rest.size() > 1 ? rest.rfind('\\') : std::string::npos;
    // With no further backslash, or only a leading one, there is no directory part and the whole
    // rest becomes the name.
    if (last == std::string::npos || last == 0) {
        name = rest;
    } else {
        directoryPart = rest.substr(0, last);
        name = rest.substr(last + 1);
    }
    if (!directoryPart.empty()) {
        depth = 1;
        for (char c : directoryPart)
            if (c == '\\') ++depth;
    }
    return true;
}

bool HasDotComponent(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        // Compares whole components, so names such as "a..b" or "..." pass.
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

int EnsureDirectory(const std::string& path, std::string* failedAt) {
    std::string withSeparator = path;
    // The added backslash makes the last component part of the directory; without it, "SUB" in
    // "C:\DATA\SUB" would be split off as the name and not created.
    if (withSeparator.empty() || withSeparator.back() != '\\') withSeparator.push_back('\\');
    std::string root, directoryPart, name;
    int depth = 0;
    SplitStoredPath(withSeparator, root, directoryPart, name, depth);
    if (!directoryPart.empty() && directoryPart.back() == '\\') directoryPart.pop_back();

    std::string level = root + "\\";
    size_t start = 0;
    while (start < directoryPart.size()) {
        size_t end = directoryPart.find('\\', start);
        if (end == std::string::npos) end = directoryPart.size();
        // Empty components from doubled backslashes are skipped.
        if (end > start) {
            level += directoryPart.substr(start, end - start);
            const int error = EnsureLevel(level);
            if (error != 0) {
                if (failedAt) *failedAt = level;
                return error;
            }
            level += "\\";
        }
        start = end + 1;
    }
    return 0;
}
