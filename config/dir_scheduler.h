// The dir backend: each work item is a small INI file "NAME.ini" in one
// directory, with its application, working directory, parameters, account
// name (the password is never written, only whether there is one) and
// trigger 0. Run starts the program at once, detached. Its service always
// runs. What tests and machines without cron use.
#pragma once

#include <memory>
#include <string>

#include "config/task_scheduler.h"

std::unique_ptr<SchedulerBackend> MakeDirSchedulerBackend(const std::string& directory);

// The file that holds work item `name` in `directory`.
std::string DirWorkItemPath(const std::string& directory, const std::string& name);
