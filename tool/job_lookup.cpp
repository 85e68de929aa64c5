/*
 * Turns a word typed on the command line into jobs or a catalog path. JobsNamed loads the job list
 * anew on each call and filters it; CatalogNamed turns to it only when the word is neither
 * path-like nor an existing file.
 */
#include "tool/job_lookup.h"

#include "config/settings_file.h"
#include "engine/set/backup_set_names.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"

std::vector<JobEntry> JobsNamed(const std::string* wanted) {
    SettingsFile settings;
    settings.LoadJobs();
    std::vector<JobEntry> jobs;
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        JobEntry job{};
        if (!settings.jobs.Get(i, job.number, job.name)) continue;
        // A typed "2" matches job number 2 and also a job whose name is "2", so several entries
        // can come back.
        if (wanted && *wanted != std::to_string(job.number) && !EqualNoCase(*wanted, job.name)) continue;
        jobs.push_back(job);
    }
    return jobs;
}

namespace {

bool ReadsAsPath(const std::string& typed) {
    if (typed.find_first_of("/\\") != std::string::npos) return true;
    return typed.size() >= 4 && EqualNoCase(typed.substr(typed.size() - 4), ".kdb");
}

}  // namespace

std::string CatalogNamed(const std::string& typed) {
    if (typed.empty() || ReadsAsPath(typed) || platform::PathExists(typed)) return typed;
    const std::vector<JobEntry> jobs = JobsNamed(&typed);
    if (jobs.empty()) return typed;
    SettingsFile settings;
    // The first match wins. Its number is set before the calls that work on the current job.
    settings.currentJobNumber = jobs.front().number;
    settings.LoadSchedule();
    return CatalogPathOf(settings.BackupDirectoryOfCurrentJob(), jobs.front().name);
}
