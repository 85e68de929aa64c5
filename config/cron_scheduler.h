// The cron backend: each work item is two lines of the current user's
// crontab under the marker comment "# NAME": the daily line at the item's
// time, and the catch-up line that makes up a run the machine was off or
// asleep for (cron_line.h). Saving rewrites the crontab and keeps
// every other line as it was. The account is not used: cron runs the line as
// the user whose crontab it is. Run starts the program at once, detached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/task_scheduler.h"

std::unique_ptr<SchedulerBackend> MakeCronSchedulerBackend();

// The crontab with work item `name` set to `lines` (under its marker, in
// place of the item's lines there; added at the end when absent). Other
// lines are kept; the result ends in a line break.
std::string CrontabWithItem(const std::string& table, const std::string& name,
                            const std::vector<std::string>& lines);
std::string CrontabWithItem(const std::string& table, const std::string& name,
                            const std::string& line);

// The crontab without work item `name`: its marker and the lines of ours
// under it (two, or the one of an earlier version). False (table
// unchanged) when there is no marker.
bool CrontabWithoutItem(const std::string& table, const std::string& name, std::string& result);

// The (daily) line under the marker of `name`; false when there is no marker.
bool FindCrontabItem(const std::string& table, const std::string& name, std::string& line);
