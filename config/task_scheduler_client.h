// The bridge to the task scheduler: creates or updates a job's work item and
// runs it now. Every failure is logged through the log function and turns
// into a false result. Made for one operation; one thread.
#pragma once

#include <memory>
#include <string>

#include "config/task_scheduler.h"
#include "frame/log.h"
#include "platform/local_time.h"

class TaskSchedulerClient {
public:
    // Uses the backend that $KELDRA_SCHEDULER names ("cron" when unset).
    // `log` may be null.
    explicit TaskSchedulerClient(LogFunction log);
    // Uses `backend`; null stands for an unusable KELDRA_SCHEDULER value.
    TaskSchedulerClient(LogFunction log, std::unique_ptr<SchedulerBackend> backend,
                        std::string setting = "");
    virtual ~TaskSchedulerClient();

    // Creates the work item `taskName`, or updates it when it exists: the
    // application, working directory, parameters and account as given, and
    // trigger 0 daily, every day, from today, at the hour and minute of
    // `startTime`. True when the item was saved.
    bool CreateOrUpdateTask(const std::string& taskName, const std::string& applicationPath,
                            const std::string& workingDirectory, const std::string& parameters,
                            const platform::SystemTime& startTime, const std::string& accountName,
                            const std::string& accountPassword);
    // Starts the saved work item `taskName` now. True when it was started.
    bool RunTask(const std::string& taskName);
    // Removes the saved work item `taskName`. True when it is gone, or was
    // never there.
    bool DeleteTask(const std::string& taskName);

    // 0 when the scheduler's service runs or was asked to start, else an
    // errno value.
    int StartSchedulerService();
    // 0 when connected to the scheduler, 1 on failure.
    int ConnectScheduler();
    // The result of the latest scheduler call.
    SchedulerResult LastResult() const { return lastResult_; }

private:
    template <typename... Args>
    void Log(const char* format, Args... args) const {
        if (log_) log_(format, args...);
    }
    // "Cannot WHAT the scheduled run "NAME" (reason)", from the last result.
    void LogFailure(const char* what) const;
    bool Prepare();
    // Leaves `task_` holding the new or existing work item, or logs.
    bool OpenWorkItem(const std::string& taskName);
    bool SetDailyTrigger(const platform::SystemTime& startTime);
    bool SaveWorkItem();

    std::unique_ptr<SchedulerBackend> backend_;
    std::string setting_;
    std::string taskName_;  // the work item of the operation, for its log lines
    std::unique_ptr<TaskScheduler> scheduler_;
    SchedulerResult lastResult_ = kSchedulerOk;
    std::unique_ptr<WorkItem> task_;
    std::unique_ptr<WorkItemFile> persist_;
    LogFunction log_ = nullptr;
};
