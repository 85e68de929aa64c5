/*
 * Keeps a work item's program, directory, parameters and single trigger in memory, and starts the
 * program on request. The work item and the triggers it hands out share one StoredItem, so a
 * trigger's changes reach the item at once. The setters change memory only and check nothing.
 */
#include "config/stored_work_item.h"

#include <vector>

#include "platform/process.h"
#include "platform/program_paths.h"

void SetRunLocationsOfThisProgram(StoredItem& item) {
    item.keldraHome = platform::ProgramDirectory();
    const std::string log = platform::LogDirectoryPath();
    // Left empty when both directories match, so RunEnvironment omits KELDRA_LOG_DIR.
    item.logDirectory = log == item.keldraHome ? "" : log;
}

std::map<std::string, std::string> RunEnvironment(const StoredItem& item) {
    std::map<std::string, std::string> environment;
    if (!item.keldraHome.empty()) environment["KELDRA_HOME"] = item.keldraHome;
    if (!item.logDirectory.empty()) environment["KELDRA_LOG_DIR"] = item.logDirectory;
    return environment;
}

SchedulerResult StoredTrigger::GetTrigger(TaskTriggerRecord& record) {
    // The caller's size only has to be nonzero; it is then overwritten with the full record size.
    if (record.size == 0) return kInvalidArgument;
    record = item_->trigger;
    record.size = sizeof record;
    return kSchedulerOk;
}

SchedulerResult StoredTrigger::SetTrigger(const TaskTriggerRecord& record) {
    item_->trigger = record;
    item_->hasTrigger = true;
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::SetApplicationName(const std::string& path) {
    item_->application = path;
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::SetWorkingDirectory(const std::string& directory) {
    item_->workingDirectory = directory;
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::SetParameters(const std::string& parameters) {
    item_->parameters = parameters;
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::GetTrigger(int index, std::unique_ptr<TaskTrigger>& trigger) {
    if (index != 0 || !item_->hasTrigger) return kTriggerNotFound;
    trigger = std::make_unique<StoredTrigger>(item_);
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::CreateTrigger(std::unique_ptr<TaskTrigger>& trigger) {
    if (item_->hasTrigger) return kInvalidArgument;
    // The trigger counts as present from here, even if SetTrigger is not called; until then it
    // reads as a one-time trigger with a zero date.
    item_->hasTrigger = true;
    item_->trigger = TaskTriggerRecord{};
    item_->trigger.size = sizeof item_->trigger;
    trigger = std::make_unique<StoredTrigger>(item_);
    return kSchedulerOk;
}

SchedulerResult StoredWorkItem::StartDetached(
    const std::map<std::string, std::string>& environment) {
    if (item_->application.empty()) return kInvalidArgument;
    std::vector<std::string> argv{item_->application};
    std::string word;
    // The added blank flushes the last word: "a  b" gives "a" and "b". Quotes are not interpreted,
    // so no argument can contain a blank.
    for (char c : item_->parameters + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            argv.push_back(word);
            word.clear();
        }
    }
    const int error = platform::SpawnDetached(argv, item_->workingDirectory, environment);
    // An errno of 2 returns as 0x80070002, the same value as kWorkItemNotFound.
    return error ? SchedulerResultFromErrno(error) : kSchedulerOk;
}
