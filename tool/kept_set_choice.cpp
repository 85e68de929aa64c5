/*
 * Chooses which of a job's catalogs to read for a given moment. CatalogAsOf hands back the
 * caller's own text, not the absolute form it compares with, unless an older set is chosen.
 */
#include "tool/kept_set_choice.h"

#include <cstdio>
#include <filesystem>

#include "engine/set/kept_set_list.h"
#include "tool/printable_text.h"

std::string AbsoluteCatalogPath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':')) return path;
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::string CatalogAsOf(const std::string& catalog, platform::FileTime momentLocal) {
    std::string backupDirectory, jobName;
    const std::string given = AbsoluteCatalogPath(catalog);
    if (!JobOfCatalog(given, backupDirectory, jobName)) return catalog;
    const std::vector<JobSet> sets = JobSetsOf(backupDirectory, jobName);
    // Only the job's current set is ever exchanged; a kept set named outright stays as given.
    if (sets.empty() || !sets.front().current || sets.front().catalogPath != given) return catalog;
    const int chosen = SetIndexAsOf(sets, momentLocal);
    // Index 0 is the current set itself.
    if (chosen <= 0) return catalog;
    const std::string& kept = sets[static_cast<size_t>(chosen)].catalogPath;
    std::fprintf(stderr, "keldra-tool: as of that time the job's files are in the kept set %s\n",
                 PrintableText(kept).c_str());
    return kept;
}
