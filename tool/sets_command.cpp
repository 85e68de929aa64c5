// keldra-tool sets CATALOG
#include <cinttypes>
#include <cstdio>

#include "engine/set/kept_set_list.h"
#include "tool/job_lookup.h"
#include "tool/kept_set_choice.h"
#include "tool/local_time_text.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"

namespace {

std::string StoredTimeText(uint64_t local) {
    return local == 0 ? "-" : LocalTimeText(platform::LocalFileTimeToUtc(local));
}

}  // namespace

int RunSetsCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("sets: give one catalog");
    const std::string path = AbsoluteCatalogPath(CatalogNamed(parsed.operands[0]));
    std::string backupDirectory, jobName;
    if (!JobOfCatalog(path, backupDirectory, jobName))
        return Failure("sets: " + path + " is no catalog name (JOB_catalog.kdb)");
    const std::vector<JobSet> sets = JobSetsOf(backupDirectory, jobName);
    if (sets.empty()) return Failure("sets: no set of job " + jobName + " in " + backupDirectory);
    bool unreadable = false;
    for (const JobSet& set : sets) {
        const char* what = set.current ? "current" : "kept";
        if (!set.readable) {
            std::printf("%s\t-\t-\t-\t%s (cannot be read)\n", what, PrintableText(set.catalogPath).c_str());
            unreadable = true;
            continue;
        }
        std::printf("%s\t%s\t%s\t%" PRId64 "\t%s\n", what, StoredTimeText(set.span.firstStored).c_str(),
                    StoredTimeText(set.span.lastStored).c_str(), set.span.rows,
                    PrintableText(set.catalogPath).c_str());
    }
    return unreadable ? kExitFailure : kExitSuccess;
}
