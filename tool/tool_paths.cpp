#include "tool/tool_paths.h"

#include "platform/display_path.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

std::string SelectionFromTyped(const std::string& typed) {
    const bool below = !typed.empty() && (typed.back() == '/' || typed.back() == '\\');
    std::string stored = platform::StoredPathOf(typed);
    if (below && !stored.empty() && stored.back() != '\\') stored += '\\';
    return stored;
}

std::string PrintedPath(const std::string& stored, bool storedForm) {
    return storedForm ? stored : platform::DisplayPathOf(stored);
}

std::string CatalogOpenProblem(const std::string& path, const std::string& readerError) {
    platform::FileInfo info;
    if (const int error = platform::GetFileInfo(path, info); error != 0)
        return "cannot open catalog " + path + " (" + platform::ErrorMessage(static_cast<uint32_t>(error)) + ")";
    if (info.type == platform::EntryType::Directory)
        return path + " is not a backup catalog (it is a directory)";
    int error = 0;
    if (!platform::OpenFile(path, platform::kOpenRead, error))
        return "cannot open catalog " + path + " (" + platform::ErrorMessage(static_cast<uint32_t>(error)) + ")";
    // The table's own words name its internals; say what they mean here.
    std::string reason = readerError;
    if (reason == "file can't be  opened!" || reason == "key not found") reason = "not a Keldra table file";
    return path + " is not a backup catalog (" + reason + ")";
}
