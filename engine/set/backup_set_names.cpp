#include "engine/set/backup_set_names.h"

#include "frame/text_utils.h"
#include "platform/file_system.h"

// A native directory (a backup directory given as "/srv/bk") keeps its own
// separator, so that no path is shown half in each form.
// Built in one allocation: the walk joins every path it visits.
std::string JoinStoredPath(const std::string& directory, const std::string& name) {
    std::string joined;
    joined.reserve(directory.size() + 1 + name.size());
    joined.append(directory).push_back(!directory.empty() && directory[0] == '/' ? '/' : '\\');
    joined.append(name);
    return joined;
}

std::string CatalogPathOf(const std::string& directory, const std::string& jobName) {
    return JoinStoredPath(directory, jobName + "_catalog.kdb");
}

std::string BlobPathOf(const std::string& directory, const std::string& jobName, int32_t number) {
    return JoinStoredPath(directory, jobName + "_files" + std::to_string(number) + ".kdb");
}

std::string ExtraPathOf(const std::string& directory, const std::string& jobName) {
    return JoinStoredPath(directory, jobName + "_extra.kdb");
}

std::string LockPathOf(const std::string& directory, const std::string& jobName) {
    return JoinStoredPath(directory, jobName + ".lock");
}

std::string StatusPathOf(const std::string& directory, const std::string& jobName) {
    return JoinStoredPath(directory, jobName + ".status");
}

std::string StopPathOf(const std::string& directory, const std::string& jobName) {
    return JoinStoredPath(directory, jobName + ".stop");
}

std::string RotationDirectoryOf(const std::string& directory) {
    return JoinStoredPath(directory, "backup");
}

namespace {

// The last occurrence of `pattern` in `text`, a to z folded; npos when none.
size_t FindLastNoCase(const std::string& text, const std::string& pattern) {
    size_t last = std::string::npos;
    for (size_t from = 0;;) {
        const size_t at = FindNoCase(text.substr(from), pattern);
        if (at == std::string::npos) return last;
        last = from + at;
        from = last + 1;
    }
}

// The catalog path up to where a set's other file names begin; false when
// its file name holds no "catalog.". Only the file name is cut, so that no
// directory and no job name can move the cut.
bool SetPrefixOfCatalog(const std::string& catalogPath, std::string& prefix) {
    const size_t slash = catalogPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = catalogPath.substr(nameStart);
    size_t at = FindLastNoCase(name, "_catalog.");
    if (at != std::string::npos) ++at;  // the underscore stays
    else at = FindLastNoCase(name, "catalog.");
    if (at == std::string::npos) return false;
    prefix = catalogPath.substr(0, nameStart + at);
    return true;
}

}  // namespace

bool BlobPathBesideCatalog(const std::string& catalogPath, int32_t number, std::string& out) {
    std::string prefix;
    if (!SetPrefixOfCatalog(catalogPath, prefix)) return false;
    out = prefix + "files" + std::to_string(number) + ".kdb";
    return true;
}

bool ExtraPathBesideCatalog(const std::string& catalogPath, std::string& out) {
    std::string prefix;
    if (!SetPrefixOfCatalog(catalogPath, prefix)) return false;
    out = prefix + "extra.kdb";
    return true;
}

bool IsSetFileName(const std::string& name, const std::string& jobName) {
    if (name == jobName + "_catalog.kdb" || name == jobName + "_extra.kdb") return true;
    const std::string prefix = jobName + "_files";
    const std::string suffix = ".kdb";
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

std::vector<std::string> SetFilesIn(const std::string& directory, const std::string& jobName) {
    std::vector<std::string> names;
    platform::DirectoryListing listing;
    if (listing.Open(directory) != 0) return names;
    platform::FileInfo entry;
    while (listing.Next(entry))
        if (entry.type == platform::EntryType::File && IsSetFileName(entry.name, jobName))
            names.push_back(entry.name);
    return names;
}
