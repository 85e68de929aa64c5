// The scheduler interface the bridge talks to: a store of named work items,
// each with an application, a working directory, parameters, an account and
// triggers, that can be saved and run. Results follow the COM convention:
// 0 for success, a failure code otherwise. Backends: cron_scheduler.h and
// dir_scheduler.h; tests may supply their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

using SchedulerResult = uint32_t;

inline constexpr SchedulerResult kSchedulerOk = 0;
// A work item of that name exists: the file-exists error as a COM result,
// and the same error as a plain code.
inline constexpr SchedulerResult kWorkItemExists = 0x80070050;
inline constexpr SchedulerResult kWorkItemExistsPlain = 0x50;
inline constexpr SchedulerResult kWorkItemNotFound = 0x80070002;
inline constexpr SchedulerResult kTriggerNotFound = 0x80041309;
inline constexpr SchedulerResult kInvalidArgument = 0x80070057;

// An errno value as a failure result.
inline SchedulerResult SchedulerResultFromErrno(int error) {
    return 0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu);
}

enum TaskTriggerType : int32_t {
    TASK_TIME_TRIGGER_ONCE = 0,
    TASK_TIME_TRIGGER_DAILY = 1,
    TASK_TIME_TRIGGER_WEEKLY = 2,
    TASK_TIME_TRIGGER_MONTHLYDATE = 3,
};

// A trigger's values. `size` must be set before a trigger is read.
struct TaskTriggerRecord {
    uint16_t size = 0;
    uint16_t beginYear = 0, beginMonth = 0, beginDay = 0;
    uint16_t endYear = 0, endMonth = 0, endDay = 0;
    uint16_t startHour = 0, startMinute = 0;
    uint32_t durationMinutes = 0, intervalMinutes = 0;
    uint32_t flags = 0;
    int32_t type = TASK_TIME_TRIGGER_ONCE;
    uint16_t daysInterval = 0;  // daily
    uint16_t weekdays = 0;      // weekly: bit 0 Sunday .. bit 6 Saturday
    uint32_t monthDays = 0;     // monthly: bit 0 the 1st
    uint16_t randomMinutesInterval = 0;
};

class TaskTrigger {
public:
    virtual ~TaskTrigger() = default;
    virtual SchedulerResult GetTrigger(TaskTriggerRecord& record) = 0;
    virtual SchedulerResult SetTrigger(const TaskTriggerRecord& record) = 0;
};

// The persistence side of a work item; it stays usable after the work item
// object is released.
class WorkItemFile {
public:
    virtual ~WorkItemFile() = default;
    // Writes the work item to the scheduler's store under its own name.
    virtual SchedulerResult Save() = 0;
};

class WorkItem {
public:
    virtual ~WorkItem() = default;
    virtual SchedulerResult SetApplicationName(const std::string& path) = 0;
    virtual SchedulerResult SetWorkingDirectory(const std::string& directory) = 0;
    virtual SchedulerResult SetParameters(const std::string& parameters) = 0;
    // An empty name asks for the scheduler's own account.
    virtual SchedulerResult SetAccountInformation(const std::string& name,
                                                  const std::string& password) = 0;
    // Trigger `index`; kTriggerNotFound when the item has none there.
    virtual SchedulerResult GetTrigger(int index, std::unique_ptr<TaskTrigger>& trigger) = 0;
    virtual SchedulerResult CreateTrigger(std::unique_ptr<TaskTrigger>& trigger) = 0;
    virtual SchedulerResult QueryPersistFile(std::unique_ptr<WorkItemFile>& file) = 0;
    // Starts the work item now, without waiting for it.
    virtual SchedulerResult Run() = 0;
};

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;
    // A new, unsaved work item; kWorkItemExists when the name is taken.
    virtual SchedulerResult NewWorkItem(const std::string& name, std::unique_ptr<WorkItem>& item) = 0;
    // The saved work item of that name; kWorkItemNotFound when there is none.
    virtual SchedulerResult Activate(const std::string& name, std::unique_ptr<WorkItem>& item) = 0;
    // Removes the saved work item; kWorkItemNotFound when there is none.
    virtual SchedulerResult Delete(const std::string& name) = 0;
};

// A scheduler as the system provides it: a service that must run, and the
// store of work items.
class SchedulerBackend {
public:
    virtual ~SchedulerBackend() = default;
    // 0 and whether the service runs, or an errno value when it cannot be asked.
    virtual int QueryServiceRunning(bool& running) = 0;
    // Asks the service to start, without waiting: 0 or an errno value.
    virtual int StartService() = 0;
    virtual SchedulerResult Connect(std::unique_ptr<TaskScheduler>& scheduler) = 0;
};

// The backend named by a KELDRA_SCHEDULER value: "cron" (also for an empty
// value) or "dir:PATH". Null for any other value.
std::unique_ptr<SchedulerBackend> MakeSchedulerBackend(const std::string& setting);

// Whether the backend named by a KELDRA_SCHEDULER value does anything with a
// work item's account. cron does not (a line runs as the crontab's owner);
// the dir backend keeps the account name in its items.
bool SchedulerKeepsAccounts(const std::string& setting);
