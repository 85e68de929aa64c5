// What the scheduler backends share: a work item held in memory between
// calls, with its program, working directory, parameters and one trigger
// (trigger 0). Each backend adds its account handling, how the item is saved
// and when it may run. Objects are used from one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/task_scheduler.h"

struct StoredItem {
    std::string application, workingDirectory, parameters;
    bool hasTrigger = false;
    TaskTriggerRecord trigger;
    // Where the run finds its settings and writes its log (KELDRA_HOME,
    // KELDRA_LOG_DIR); an empty log directory: beside the settings.
    std::string keldraHome, logDirectory;
};

// The KELDRA_HOME and KELDRA_LOG_DIR that a scheduled run needs to find the
// settings and log of the program saving it: the program directory, and the
// log directory when it is elsewhere.
void SetRunLocationsOfThisProgram(StoredItem& item);

// The environment for a run of `item`: its KELDRA_HOME and KELDRA_LOG_DIR.
std::map<std::string, std::string> RunEnvironment(const StoredItem& item);

// Trigger 0 of `item`; reads and writes go straight to the shared item.
class StoredTrigger : public TaskTrigger {
public:
    explicit StoredTrigger(std::shared_ptr<StoredItem> item) : item_(std::move(item)) {}
    SchedulerResult GetTrigger(TaskTriggerRecord& record) override;
    SchedulerResult SetTrigger(const TaskTriggerRecord& record) override;

private:
    std::shared_ptr<StoredItem> item_;
};

// A work item over a StoredItem that holds at most one trigger. The item
// outlives this object while a trigger or persist file still refers to it.
class StoredWorkItem : public WorkItem {
public:
    explicit StoredWorkItem(std::shared_ptr<StoredItem> item) : item_(std::move(item)) {}
    SchedulerResult SetApplicationName(const std::string& path) override;
    SchedulerResult SetWorkingDirectory(const std::string& directory) override;
    SchedulerResult SetParameters(const std::string& parameters) override;
    // kTriggerNotFound for any index but 0, or before a trigger is created.
    SchedulerResult GetTrigger(int index, std::unique_ptr<TaskTrigger>& trigger) override;
    // kInvalidArgument when the item has its trigger already.
    SchedulerResult CreateTrigger(std::unique_ptr<TaskTrigger>& trigger) override;

protected:
    // Starts the application with the parameters split at blanks, detached,
    // with `environment` added. kInvalidArgument when there is no application.
    SchedulerResult StartDetached(const std::map<std::string, std::string>& environment = {});

private:
    std::shared_ptr<StoredItem> item_;
};
