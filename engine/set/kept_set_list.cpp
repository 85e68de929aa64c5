#include "engine/set/kept_set_list.h"

#include <algorithm>
#include <functional>

#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_reader.h"
#include "platform/file_system.h"

namespace {

constexpr char kDatedPrefix[] = "backup.";
constexpr char kCatalogSuffix[] = "_catalog.kdb";
constexpr uint64_t kSecond = 10000000;  // FILETIME ticks

// The span of every row's "BackupDate"; false when the catalog cannot be
// opened or read to its end (a damaged one is not a smaller one).
bool ReadSpan(const std::string& catalogPath, CatalogSpan& span) {
    CatalogReader catalog;
    if (!catalog.Open(catalogPath)) return false;
    CatalogRecord row;
    for (bool more = catalog.Seek("", row); more; more = catalog.Next(row)) {
        span.firstStored = span.rows == 0 ? row.backupDate : std::min(span.firstStored, row.backupDate);
        span.lastStored = std::max(span.lastStored, row.backupDate);
        ++span.rows;
    }
    return !catalog.Failed();
}

JobSet SetAt(const std::string& directory, const std::string& jobName, bool current) {
    JobSet set;
    set.catalogPath = CatalogPathOf(directory, jobName);
    set.current = current;
    set.readable = ReadSpan(set.catalogPath, set.span);
    return set;
}

// The directory part of a path and its last component; "" for a bare name.
void SplitLast(const std::string& path, std::string& directory, std::string& name) {
    const size_t cut = path.find_last_of("/\\");
    directory = cut == std::string::npos ? "" : path.substr(0, cut);
    name = cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool IsKeptSetDirectoryName(const std::string& name) {
    if (name.compare(0, sizeof kDatedPrefix - 1, kDatedPrefix) != 0) return false;
    const std::string stamp = name.substr(sizeof kDatedPrefix - 1);
    if (stamp.size() < 15 || stamp[8] != '-' || (stamp.size() > 15 && (stamp[15] != '-' || stamp.size() == 16)))
        return false;
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i != 8 && i != 15 && (stamp[i] < '0' || stamp[i] > '9')) return false;
    return true;
}

std::vector<std::string> DatedKeptSetNames(const std::string& backupDirectory) {
    std::vector<std::string> dated;
    platform::DirectoryListing listing;
    if (listing.Open(backupDirectory) == 0) {
        platform::FileInfo entry;
        while (listing.Next(entry))
            if (entry.type == platform::EntryType::Directory && IsKeptSetDirectoryName(entry.name))
                dated.push_back(entry.name);
    }
    return dated;
}

std::vector<std::string> KeptSetDirectories(const std::string& backupDirectory, const std::string& jobName) {
    std::vector<std::string> dated = DatedKeptSetNames(backupDirectory);
    // Newest first: the names sort by age (a clash's "-NNN" after its second).
    std::sort(dated.begin(), dated.end(), std::greater<>());
    std::vector<std::string> copies;
    const std::string newest = RotationDirectoryOf(backupDirectory);
    if (!SetFilesIn(newest, jobName).empty()) copies.push_back(newest);
    for (const std::string& name : dated) {
        const std::string directory = JoinStoredPath(backupDirectory, name);
        if (!SetFilesIn(directory, jobName).empty()) copies.push_back(directory);
    }
    return copies;
}

std::vector<JobSet> JobSetsOf(const std::string& backupDirectory, const std::string& jobName) {
    std::vector<JobSet> sets;
    if (platform::PathExists(CatalogPathOf(backupDirectory, jobName)))
        sets.push_back(SetAt(backupDirectory, jobName, true));
    // A copy whose catalog a stopped move took away holds no set to pick.
    for (const std::string& directory : KeptSetDirectories(backupDirectory, jobName))
        if (platform::PathExists(CatalogPathOf(directory, jobName)))
            sets.push_back(SetAt(directory, jobName, false));
    return sets;
}

bool JobOfCatalog(const std::string& catalogPath, std::string& backupDirectory, std::string& jobName) {
    std::string directory, name;
    SplitLast(catalogPath, directory, name);
    const size_t suffix = sizeof kCatalogSuffix - 1;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kCatalogSuffix) != 0) return false;
    jobName = name.substr(0, name.size() - suffix);
    backupDirectory = directory;
    std::string above, last;
    SplitLast(directory, above, last);
    // A backup directory that is itself named "backup" holds a current set
    // of its own; the one above it then holds none of this job's.
    if (!above.empty() && (last == "backup" || IsKeptSetDirectoryName(last)) &&
        platform::PathExists(CatalogPathOf(above, jobName)))
        backupDirectory = above;
    return true;
}

int SetIndexAsOf(const std::vector<JobSet>& sets, uint64_t momentLocal) {
    const uint64_t end = momentLocal > UINT64_MAX - kSecond ? UINT64_MAX : momentLocal + kSecond - 1;
    int oldest = -1;
    for (size_t i = 0; i < sets.size(); ++i) {
        if (!sets[i].readable) continue;
        // An empty set covers nothing of the past, but stays a choice.
        if (sets[i].span.rows > 0 && sets[i].span.firstStored <= end) return static_cast<int>(i);
        oldest = static_cast<int>(i);
    }
    return oldest;
}
