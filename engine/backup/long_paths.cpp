// Paths the catalog's "File" cannot hold (longer than 259 characters, or with
// a name holding a backslash, the stored separator): the walk names them by
// their exact native path, and the catalog by their marked form, whose full
// path the row's extra entry keeps (docs/format.md, "Marked paths").
#include "engine/backup/backup_run.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/marked_path.h"
#include "platform/stored_path.h"

std::string BackupRun::ChildPath(const std::string& directory, const std::string& name) const {
    if (platform::IsExactNativePath(directory)) return directory + "/" + name;
    std::string joined = JoinStoredPath(directory, name);
    if (name.find('\\') == std::string::npos && joined.size() <= kMaxStoredPath) return joined;
    // A share has no exact native path: such a name cannot be reached there.
    const platform::ResolvedPath resolved = platform::ResolveStoredPath(directory);
    if (resolved.kind != platform::PathKind::Local) return "";
    return platform::ExactNativePath((resolved.native == "/" ? "" : resolved.native) + "/" + name);
}

std::string BackupRun::CatalogTextOf(const std::string& path, std::string& fullPath) const {
    fullPath.clear();
    if (!platform::IsExactNativePath(path)) return path;
    const std::string& root = currentSource_.sharePath;
    std::string rootNative = platform::ResolveStoredPath(root).native;
    if (rootNative == "/") rootNative.clear();
    const std::string native = platform::ResolveStoredPath(path).native;
    std::vector<std::string> names;
    for (size_t at = rootNative.size() + 1; at <= native.size();) {
        const size_t slash = std::min(native.find('/', at), native.size());
        names.push_back(native.substr(at, slash - at));
        at = slash + 1;
    }
    bool marked = false;
    const std::string text = CatalogFileFor(root, names, marked);
    if (marked) fullPath = FullPathText(names);
    return text;
}
