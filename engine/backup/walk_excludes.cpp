// What the walk leaves out by the job's choice: exclude rules, cache
// directories, files over a size.
#include <memory>
#include <string>

#include "engine/backup/backup_run.h"

namespace {

constexpr char kCacheDirectoryTag[] = "CACHEDIR.TAG";

const platform::FileInfo* CacheDirectoryTagIn(const ListedDirectory& listing) {
    for (const platform::FileInfo& entry : listing.entries)
        if (entry.type == platform::EntryType::File && entry.name == kCacheDirectoryTag) return &entry;
    return nullptr;
}

}  // namespace

void BackupRun::LoadExcludes() {
    // Starts from an empty set, so that loading again does not add to the rules of an earlier
    // load. A pattern that is refused is logged and the others still apply.
    excludeRules_ = ExcludeRules{};
    for (const std::string& pattern : settings_.excludes.patterns) {
        std::string why;
        if (!excludeRules_.Add(pattern, why))
            Log("Exclude rule of job '%s' not used: %s", jobName_.c_str(), why.c_str());
    }
    skipCacheDirectories_ = settings_.excludes.skipCacheDirectories;
    // From MB to bytes: 5 becomes 5,242,880. 0 stays 0, which Excludes takes as no limit.
    skipLargerThan_ = settings_.excludes.skipLargerThanMB << 20;
}

const std::string* BackupRun::ExcludingRule(const std::string& path, bool isDirectory) const {
    return excludeRules_.ExcludingStoredPath(path, sourceRoot_, isDirectory);
}

bool BackupRun::Excludes(const std::string& path, const platform::FileInfo& entry) {
    const bool isDirectory = entry.type == platform::EntryType::Directory;
    // Rules come before the size limit, so a file that both would leave out is counted once, under
    // its rule.
    if (const std::string* rule = ExcludingRule(path, isDirectory)) {
        // A directory once, with nothing below it looked at; files only
        // counted, since a rule such as "*.tmp" may match thousands.
        if (isDirectory)
            ReportExcluded(path, "by rule '" + *rule + "'", true);
        else
            ++runStatus_.filesExcluded, runStatus_.bytesExcluded += entry.size;
        return true;
    }
    // A file of exactly the limit is kept. Links and other types are not held to it.
    if (!isDirectory && entry.type == platform::EntryType::File && skipLargerThan_ > 0 &&
        entry.size > skipLargerThan_) {
        ReportExcluded(path, "as larger than " + std::to_string(skipLargerThan_ >> 20) + " MB", false);
        ++runStatus_.filesExcluded;
        runStatus_.bytesExcluded += entry.size;
        return true;
    }
    return false;
}

// Goes by the listed names alone and opens nothing; IsCacheDirectory then reads the tag to confirm
// it.
bool BackupRun::MayBeCacheDirectory(const ListedDirectory& listing) const {
    return skipCacheDirectories_ && CacheDirectoryTagIn(listing) != nullptr;
}

// Does not look at the job's setting, which MayBeCacheDirectory does. A tag that is missing or
// cannot be opened gives false, so doubt counts as an ordinary directory.
bool BackupRun::IsCacheDirectory(const ListedDirectory& listing) const {
    const platform::FileInfo* tag = CacheDirectoryTagIn(listing);
    if (!tag || !listing.handle) return false;
    int error = 0;
    const std::unique_ptr<platform::File> file = listing.handle->OpenListedFile(tag->name, *tag, error);
    if (!file) return false;
    char bytes[kCacheDirectoryTagLength] = {};
    size_t got = 0;
    // One read may return less than asked, so it goes on until the buffer is full, the file ends
    // or a read fails; only the bytes got are then compared.
    while (got < sizeof bytes) {
        const int64_t n = file->Read(bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return IsCacheDirectoryTag(std::string(bytes, got));
}
