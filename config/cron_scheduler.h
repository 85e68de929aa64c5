// The cron backend: each work item is one line of the current user's crontab
// under the marker comment "# NAME". Saving rewrites the crontab and keeps
// every other line as it was. The account is not used: cron runs the line as
// the user whose crontab it is. Run starts the program at once, detached.
#pragma once

#include <memory>

#include "config/task_scheduler.h"

std::unique_ptr<SchedulerBackend> MakeCronSchedulerBackend();

// The crontab with work item `name` set to `line` (under its marker; added at
// the end when absent). Other lines are kept; the result ends in a line break.
std::string CrontabWithItem(const std::string& table, const std::string& name,
                            const std::string& line);

// The crontab without work item `name`: its marker and the line of ours
// under it. False (table unchanged) when there is no marker.
bool CrontabWithoutItem(const std::string& table, const std::string& name, std::string& result);

// The line under the marker of `name`; false when there is no marker.
bool FindCrontabItem(const std::string& table, const std::string& name, std::string& line);
