#include "tool/job_lookup.h"

#include "config/settings_file.h"
#include "frame/text_utils.h"

std::vector<JobEntry> JobsNamed(const std::string* wanted) {
    SettingsFile settings;
    settings.LoadJobs();
    std::vector<JobEntry> jobs;
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        JobEntry job{};
        if (!settings.jobs.Get(i, job.number, job.name)) continue;
        if (wanted && *wanted != std::to_string(job.number) && !EqualNoCase(*wanted, job.name)) continue;
        jobs.push_back(job);
    }
    return jobs;
}
