/*
 * Keeps per-user values in one INI file below the configuration directory. A write makes the
 * missing directories first, then passes the change to the INI code. A read loads and parses the
 * whole file on each call, so nothing is cached between calls.
 */
#include "platform/user_store.h"

#include <cerrno>

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"

namespace platform {
namespace {

std::string ConfigHome() {
    std::string home = EnvironmentValue("XDG_CONFIG_HOME");
    if (!home.empty()) return home;
    home = EnvironmentValue("HOME");
    return (home.empty() ? std::string(".") : home) + "/.config";
}

// mkdir -p of a native directory; 0 or an errno value.
int MakeDirectories(const std::string& directory) {
    std::string path;
    size_t start = 0;
    while (start <= directory.size()) {
        size_t slash = directory.find('/', start);
        if (slash == std::string::npos) slash = directory.size();
        path = directory.substr(0, slash);
        start = slash + 1;
        // The leading slash of an absolute path gives an empty first piece: "/a/b" makes "/a",
        // then "/a/b".
        if (path.empty()) continue;
        const int error = MakeDirectory(path);
        if (error != 0 && error != EEXIST) return error;
    }
    // EEXIST is also what a plain file at that name gives, so the result is checked to be a
    // directory.
    return IsDirectory(directory) ? 0 : ENOTDIR;
}

}  // namespace

std::string UserStorePath() { return ConfigHome() + "/keldra/registry.ini"; }

UserStoreResult WriteUserValue(const std::string& keyPath, const std::string& name,
                               const std::string& value) {
    if (MakeDirectories(ConfigHome() + "/keldra") != 0) return UserStoreResult::CannotCreateKey;
    if (!WriteProfileString(UserStorePath(), keyPath, name, value))
        return UserStoreResult::CannotSetValue;
    return UserStoreResult::Written;
}

bool ReadUserValue(const std::string& keyPath, const std::string& name, std::string& value) {
    IniDocument document;
    std::string text;
    if (ReadWholeFile(UserStorePath(), text) != 0) return false;
    document.Parse(text);
    return document.Find(keyPath, name, value);
}

}  // namespace platform
