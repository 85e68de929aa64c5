// What the walk leaves out by the job's choice: exclude rules, cache
// directories, files over a size.
#include <algorithm>
#include <memory>

#include "engine/backup/backup_run.h"
#include "platform/stored_path.h"

namespace {

constexpr char kCacheDirectoryTag[] = "CACHEDIR.TAG";

const platform::FileInfo* CacheDirectoryTagIn(const ListedDirectory& listing) {
    for (const platform::FileInfo& entry : listing.entries)
        if (entry.type == platform::EntryType::File && entry.name == kCacheDirectoryTag) return &entry;
    return nullptr;
}

}  // namespace

void BackupRun::LoadExcludes() {
    excludeRules_ = ExcludeRules{};
    for (const std::string& pattern : settings_.excludes.patterns) {
        std::string why;
        if (!excludeRules_.Add(pattern, why))
            Log("Exclude rule of job '%s' not used: %s", jobName_.c_str(), why.c_str());
    }
    skipCacheDirectories_ = settings_.excludes.skipCacheDirectories;
    skipLargerThan_ = settings_.excludes.skipLargerThanMB << 20;
}

const std::string* BackupRun::ExcludingRule(const std::string& path, bool isDirectory) const {
    if (excludeRules_.Empty()) return nullptr;
    // Rules speak of native paths: "/home/ann/x", or "/x" below a share.
    const std::string absolute = platform::ResolveStoredPath(path).native;
    std::string relative;
    if (path.size() > sourceRoot_.size() + 1 && path.compare(0, sourceRoot_.size(), sourceRoot_) == 0) {
        relative = path.substr(sourceRoot_.size() + 1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
    }
    return excludeRules_.ExcludingRule(absolute, relative, isDirectory);
}

bool BackupRun::Excludes(const std::string& path, const platform::FileInfo& entry) {
    const bool isDirectory = entry.type == platform::EntryType::Directory;
    if (const std::string* rule = ExcludingRule(path, isDirectory)) {
        // A directory once, with nothing below it looked at; files only
        // counted, since a rule such as "*.tmp" may match thousands.
        if (isDirectory)
            Log("Excluded by rule '%s': %s", rule->c_str(), platform::ResolveStoredPath(path).native.c_str());
        else
            ++runStatus_.filesExcluded, runStatus_.bytesExcluded += entry.size;
        return true;
    }
    if (!isDirectory && entry.type == platform::EntryType::File && skipLargerThan_ > 0 &&
        entry.size > skipLargerThan_) {
        Log("Excluded as larger than %llu MB: %s", static_cast<unsigned long long>(skipLargerThan_ >> 20),
            platform::ResolveStoredPath(path).native.c_str());
        ++runStatus_.filesExcluded;
        runStatus_.bytesExcluded += entry.size;
        return true;
    }
    return false;
}

bool BackupRun::MayBeCacheDirectory(const ListedDirectory& listing) const {
    return skipCacheDirectories_ && CacheDirectoryTagIn(listing) != nullptr;
}

bool BackupRun::IsCacheDirectory(const ListedDirectory& listing) const {
    const platform::FileInfo* tag = CacheDirectoryTagIn(listing);
    if (!tag || !listing.handle) return false;
    int error = 0;
    const std::unique_ptr<platform::File> file = listing.handle->OpenListedFile(tag->name, *tag, error);
    if (!file) return false;
    char bytes[kCacheDirectoryTagLength] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const int64_t n = file->Read(bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return IsCacheDirectoryTag(std::string(bytes, got));
}
