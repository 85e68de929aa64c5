#include "engine/set/stored_path_parts.h"

namespace {

// Where the root of `path` ends: the first backslash, or for "\\SERVER\SHARE"
// the backslash after the share name. npos when there is none.
size_t RootEnd(const std::string& path) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        const size_t serverEnd = path.find('\\', 2);
        if (serverEnd == std::string::npos) return std::string::npos;
        return path.find('\\', serverEnd + 1);
    }
    return path.find('\\');
}

}  // namespace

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
