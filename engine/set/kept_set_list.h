// The sets of one job: its current set in the backup directory and the full
// sets kept beside it, the newest copy in "backup", older ones in
// "backup.YYYYMMDD-HHMMSS" directories whose names sort by age (the backup
// run's kept_sets.h moves them there). Read-only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/set/catalog_browsing.h"

// Whether `name` (no directory) is the name of a dated directory of kept
// sets: "backup." then YYYYMMDD-HHMMSS, with "-NNN" after a clash.
bool IsKeptSetDirectoryName(const std::string& name);

// The names of the dated directories below `backupDirectory`, in listing
// order; none when it cannot be listed.
std::vector<std::string> DatedKeptSetNames(const std::string& backupDirectory);

// The directories below `backupDirectory` holding a kept copy of the job's
// set, newest first: "backup", then the dated ones by falling name.
std::vector<std::string> KeptSetDirectories(const std::string& backupDirectory, const std::string& jobName);

struct JobSet {
    std::string catalogPath;
    bool current = false;  // the set in the backup directory itself
    bool readable = false;  // false: the catalog could not be read, the span is empty
    CatalogSpan span;       // "BackupDate" values, local, whole catalog
};

// The job's current set (when it has a catalog) and its kept sets, newest
// first, each with the span of its backups. A catalog that cannot be opened
// is listed unreadable; a damaged one with the span of the rows read.
std::vector<JobSet> JobSetsOf(const std::string& backupDirectory, const std::string& jobName);

// The backup directory and job name of the set whose catalog is
// `catalogPath` ("<dir>/<job>_catalog.kdb"): a catalog in "backup" or a
// dated directory belongs to the directory above it when that holds the
// job's current catalog. False when the file name does not end in
// "_catalog.kdb".
bool JobOfCatalog(const std::string& catalogPath, std::string& backupDirectory, std::string& jobName);

// Which of `sets` (newest first) holds the files as of `momentLocal`, a
// local FILETIME of whole seconds meant to its second's end: the newest set
// whose first backup was at or before then; the oldest set when the moment
// predates them all. Unreadable sets are passed over; -1 when no set can be
// read.
int SetIndexAsOf(const std::vector<JobSet>& sets, uint64_t momentLocal);
