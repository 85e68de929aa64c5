/*
 * Each public operation on a work item stores its name for the log lines, then lets Prepare check
 * the service and fill scheduler_. Control then passes through short-lived handles: scheduler_
 * yields task_, and a save goes on from task_ to persist_. A handle is dropped once the next step
 * no longer needs it, so a further operation has to connect again. Scheduler results that decide
 * the outcome go into lastResult_ before LogFailure is called, because it builds its reason from
 * there.
 */
#include "config/task_scheduler_client.h"

#include <cerrno>
#include <cstdio>

#include "platform/program_paths.h"
#include "platform/system_error.h"

namespace {

// A result as a reason: an errno value carried in the result says itself.
std::string Reason(SchedulerResult result) {
    // Tested before the mask below, so this result gets its fixed wording whatever its bits are.
    if (result == kInvalidArgument) return "(invalid argument)";
    // The upper half marks a carried errno value and the lower 16 bits hold it: 0x80070002 gives
    // error 2 and reads "(2, " plus the system's message.
    if ((result & 0xFFFF0000u) == 0x80070000u) {
        const uint32_t error = result & 0xFFFFu;
        return "(" + std::to_string(error) + ", " + platform::ErrorMessage(error) + ")";
    }
    char text[32];
    std::snprintf(text, sizeof text, "(error 0x%x)", result);
    return text;
}

}  // namespace

TaskSchedulerClient::TaskSchedulerClient(LogFunction log)
    : TaskSchedulerClient(log, MakeSchedulerBackend(platform::EnvironmentValue("KELDRA_SCHEDULER")),
                          platform::EnvironmentValue("KELDRA_SCHEDULER")) {}

TaskSchedulerClient::TaskSchedulerClient(LogFunction log, std::unique_ptr<SchedulerBackend> backend,
                                         std::string setting)
    : backend_(std::move(backend)), setting_(std::move(setting)), log_(log) {}

TaskSchedulerClient::~TaskSchedulerClient() = default;

int TaskSchedulerClient::StartSchedulerService() {
    // ConnectScheduler uses backend_ without a test, so a null one has to be turned away here;
    // EINVAL makes Prepare stop before connecting.
    if (!backend_) {
        Log("Unknown task scheduler \"%s\" in KELDRA_SCHEDULER (use cron or dir:PATH)",
            setting_.c_str());
        return EINVAL;
    }
    bool running = false;
    if (const int error = backend_->QueryServiceRunning(running)) return error;
    if (running) return 0;
    if (const int error = backend_->StartService()) {
        Log("Could not start the scheduler.");
        return error;
    }
    Log("The scheduler has been started.");
    return 0;
}

int TaskSchedulerClient::ConnectScheduler() {
    lastResult_ = backend_->Connect(scheduler_);
    // An OK result without a handle counts as a failure too, since callers use scheduler_
    // unchecked after a 0.
    if (lastResult_ != kSchedulerOk || !scheduler_) {
        scheduler_.reset();
        Log("Cannot reach the scheduler %s", Reason(lastResult_).c_str());
        return 1;
    }
    return 0;
}

bool TaskSchedulerClient::Prepare() {
    return StartSchedulerService() == 0 && ConnectScheduler() == 0;
}

bool TaskSchedulerClient::OpenWorkItem(const std::string& taskName) {
    lastResult_ = scheduler_->NewWorkItem(taskName, task_);
    // Creation is tried first, and either "exists" result turns the call into an update of the
    // item already there. Activate then overwrites lastResult_, so a failure logs why opening
    // failed, not that the name was taken.
    if (lastResult_ == kWorkItemExists || lastResult_ == kWorkItemExistsPlain) {
        lastResult_ = scheduler_->Activate(taskName, task_);
        if (lastResult_ != kSchedulerOk) {
            LogFailure("open");
            scheduler_.reset();
            return false;
        }
    } else if (lastResult_ != kSchedulerOk) {
        LogFailure("make");
        scheduler_.reset();
        return false;
    }
    scheduler_.reset();
    return true;
}

bool TaskSchedulerClient::SetDailyTrigger(const platform::SystemTime& startTime) {
    std::unique_ptr<TaskTrigger> trigger;
    // Reusing trigger 0 keeps a repeated update from adding a second start time. A failed lookup
    // is not stored in lastResult_, as it only leads to creating the trigger.
    if (task_->GetTrigger(0, trigger) != kSchedulerOk || !trigger) {
        lastResult_ = task_->CreateTrigger(trigger);
        if (lastResult_ != kSchedulerOk || !trigger) {
            LogFailure("set the time of");
            return false;
        }
    }
    TaskTriggerRecord record;
    record.size = sizeof record;
    // Reading the record first lets fields not assigned below keep the trigger's present values.
    lastResult_ = trigger->GetTrigger(record);
    if (lastResult_ != kSchedulerOk) {
        LogFailure("read the time of");
        return false;
    }
    const platform::SystemTime today = platform::GetLocalTime();
    // Only the hour and minute of startTime count: 02:30 set on 5 March begins on 5 March at
    // 02:30, whatever date startTime carries.
    record.startHour = startTime.hour;
    record.startMinute = startTime.minute;
    record.beginYear = today.year;
    record.beginMonth = today.month;
    record.beginDay = today.day;
    record.type = TASK_TIME_TRIGGER_DAILY;
    record.daysInterval = 1;
    record.flags = 0;
    lastResult_ = trigger->SetTrigger(record);
    if (lastResult_ != kSchedulerOk) {
        LogFailure("set the time of");
        return false;
    }
    return true;
}

bool TaskSchedulerClient::SaveWorkItem() {
    lastResult_ = task_->QueryPersistFile(persist_);
    // From here only persist_ is needed; task_ is empty after this method, whether or not the save
    // succeeds.
    task_.reset();
    if (lastResult_ != kSchedulerOk || !persist_) {
        LogFailure("save");
        persist_.reset();
        return false;
    }
    lastResult_ = persist_->Save();
    persist_.reset();
    if (lastResult_ != kSchedulerOk) {
        LogFailure("save");
        return false;
    }
    return true;
}

bool TaskSchedulerClient::CreateOrUpdateTask(const std::string& taskName,
                                             const std::string& applicationPath,
                                             const std::string& workingDirectory,
                                             const std::string& parameters,
                                             const platform::SystemTime& startTime,
                                             const std::string& accountName,
                                             const std::string& accountPassword) {
    taskName_ = taskName;
    if (!Prepare() || !OpenWorkItem(taskName)) return false;
    // These results are kept but do not stop the update.
    lastResult_ = task_->SetApplicationName(applicationPath);
    lastResult_ = task_->SetWorkingDirectory(workingDirectory);
    lastResult_ = task_->SetParameters(parameters);
    lastResult_ = task_->SetAccountInformation(accountName, accountPassword);
    // A trigger failure skips the save and leaves task_ held, which is why it is released below.
    const bool saved = SetDailyTrigger(startTime) && SaveWorkItem();
    task_.reset();
    return saved;
}

bool TaskSchedulerClient::RunTask(const std::string& taskName) {
    taskName_ = taskName;
    if (!Prepare()) return false;
    lastResult_ = scheduler_->Activate(taskName, task_);
    scheduler_.reset();
    if (lastResult_ != kSchedulerOk || !task_) {
        LogFailure("open");
        task_.reset();
        return false;
    }
    lastResult_ = task_->Run();
    task_.reset();
    if (lastResult_ != kSchedulerOk) {
        LogFailure("start");
        return false;
    }
    return true;
}

bool TaskSchedulerClient::DeleteTask(const std::string& taskName) {
    taskName_ = taskName;
    if (!Prepare()) return false;
    lastResult_ = scheduler_->Delete(taskName);
    scheduler_.reset();
    // An absent item already meets the request, so this returns true while LastResult still
    // reports kWorkItemNotFound.
    if (lastResult_ == kWorkItemNotFound) return true;
    if (lastResult_ != kSchedulerOk) {
        LogFailure("remove");
        return false;
    }
    return true;
}

// `what` must fit between "Cannot" and "the scheduled run": "set the time of" gives: Cannot set
// the time of the scheduled run "nightly" (invalid argument).
void TaskSchedulerClient::LogFailure(const char* what) const {
    Log("Cannot %s the scheduled run \"%s\" %s", what, taskName_.c_str(), Reason(lastResult_).c_str());
}
