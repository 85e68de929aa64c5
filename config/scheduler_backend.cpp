/*
 * Picks the scheduler backend from a setting: empty or "cron" gives cron, "dir:/tmp/items" the dir
 * backend on "/tmp/items", and other text a null pointer.
 */
#include "config/cron_scheduler.h"
#include "config/dir_scheduler.h"
#include "config/task_scheduler.h"

std::unique_ptr<SchedulerBackend> MakeSchedulerBackend(const std::string& setting) {
    if (setting.empty() || setting == "cron") return MakeCronSchedulerBackend();
    if (setting.rfind("dir:", 0) == 0 && setting.size() > 4) return MakeDirSchedulerBackend(setting.substr(4));
    return nullptr;
}

bool SchedulerKeepsAccounts(const std::string& setting) {
    return !(setting.empty() || setting == "cron");
}
