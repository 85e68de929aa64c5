/*
 * Keeps work items in the user's crontab, each as a marker comment followed by its daily line and
 * its catch-up line. The backend connects and hands out a scheduler, which looks items up by
 * marker and returns work items; a work item's file object then writes the lines. The crontab
 * itself is the only store: each operation reads it afresh, changes the text and writes the whole
 * table back. Lines after a marker are replaced or removed only if they parse as that item's own,
 * so that a user's jobs survive.
 */
#include "config/cron_scheduler.h"

#include <cerrno>
#include <map>
#include <vector>

#include "config/cron_line.h"
#include "config/stored_work_item.h"
#include "platform/crontab.h"

namespace {

// "a\nb" and "a\nb\n" both give two lines, while blank lines in between are kept. JoinLines ends
// every line with a line break, so a table that lacked the last one gains it when written back.
std::vector<std::string> SplitLines(const std::string& table) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        lines.push_back(table.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Marker(const std::string& name) { return "# " + name; }

// Blanks and a carriage return at the end are ignored, as an editor may leave them. The rest must
// be equal as a whole, so the marker of an item ending in "#1" does not match one ending in "#10".
bool IsMarker(std::string line, const std::string& name) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    return line == Marker(name);
}

// Whether `line` is one we write for item `name` ("... #N"): the daily line
// or the catch-up line whose command runs job N. A user's own job after a
// stray marker is not.
bool IsItemLine(const std::string& line, const std::string& name) {
    const size_t hash = name.rfind('#');
    if (hash == std::string::npos) return false;
    TaskTriggerRecord trigger;
    CronCommand command;
    const bool ours = ParseCronLine(line, trigger, command) || ParseCatchUpLine(line, command);
    // For a name ending in "#3" the parameters must be exactly "-J 3". ParseCatchUpLine has
    // already taken its extra option off, so one comparison serves both kinds of line.
    return ours && command.parameters == "-J " + name.substr(hash + 1);
}

// How many lines after the marker at `marker` are ours.
size_t ItemLinesAfter(const std::vector<std::string>& lines, size_t marker, const std::string& name) {
    // Stops at the first line that is not ours, so an item line further down, behind a foreign
    // one, is not counted.
    size_t count = 0;
    while (marker + 1 + count < lines.size() && IsItemLine(lines[marker + 1 + count], name)) ++count;
    return count;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string result;
    for (const std::string& text : lines) result += text + "\n";
    return result;
}

// The name becomes a single comment line. A line break in it would put the remainder into the
// crontab as a line of its own.
bool IsValidName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct CronItem : StoredItem {
    std::string name;
    bool lineUnderstood = false;  // the saved line could be read back
};

class CronItemFile : public WorkItemFile {
public:
    // Shares the item with the work item that made this object, so Save writes what the item holds
    // at that moment, not what it held when the file was requested.
    explicit CronItemFile(std::shared_ptr<CronItem> item) : item_(std::move(item)) {}
    SchedulerResult Save() override {
        // Has to come before the command is built, because the command copies the item's fields.
        SetRunLocationsOfThisProgram(*item_);
        const CronCommand command{item_->workingDirectory, item_->keldraHome, item_->application,
                                  item_->parameters, item_->logDirectory};
        // Both lines are formatted before the crontab is touched, so a refused trigger or command
        // leaves the table as it was.
        std::string line, catchUp;
        if (!item_->hasTrigger || !FormatCronLine(item_->trigger, command, line) ||
            !FormatCatchUpLine(item_->trigger, command, catchUp))
            return kInvalidArgument;
        // Read again right before writing, so that edits made meanwhile survive.
        std::string table;
        if (const int error = platform::ReadCrontab(table)) return SchedulerResultFromErrno(error);
        if (const int error = platform::WriteCrontab(CrontabWithItem(table, item_->name, {line, catchUp})))
            return SchedulerResultFromErrno(error);
        // The lines just written are ours, so Run accepts the item from now on, even if its old
        // line could not be read.
        item_->lineUnderstood = true;
        return kSchedulerOk;
    }

private:
    std::shared_ptr<CronItem> item_;
};

class CronWorkItem : public StoredWorkItem {
public:
    // The base class is initialised before item_, so it gets its copy of the pointer before the
    // move empties the parameter.
    explicit CronWorkItem(std::shared_ptr<CronItem> item)
        : StoredWorkItem(item), item_(std::move(item)) {}
    // cron has no accounts of its own: the line runs as the crontab's owner.
    SchedulerResult SetAccountInformation(const std::string&, const std::string&) override {
        return kSchedulerOk;
    }
    SchedulerResult QueryPersistFile(std::unique_ptr<WorkItemFile>& file) override {
        file = std::make_unique<CronItemFile>(item_);
        return kSchedulerOk;
    }
    SchedulerResult Run() override {
        // A new item, or one whose line was edited out of shape, cannot be run until it has been
        // saved.
        if (!item_->lineUnderstood) return kInvalidArgument;
        return StartDetached(RunEnvironment(*item_));
    }

private:
    std::shared_ptr<CronItem> item_;
};

class CronTaskScheduler : public TaskScheduler {
public:
    SchedulerResult NewWorkItem(const std::string& name, std::unique_ptr<WorkItem>& item) override {
        if (!IsValidName(name)) return kInvalidArgument;
        std::string table, line;
        if (const int error = platform::ReadCrontab(table)) return SchedulerResultFromErrno(error);
        // Only checks that the name is free. Nothing is written to the crontab until the new item
        // is saved, so an item that is dropped before that leaves no trace.
        if (FindCrontabItem(table, name, line)) return kWorkItemExists;
        auto data = std::make_shared<CronItem>();
        data->name = name;
        item = std::make_unique<CronWorkItem>(data);
        return kSchedulerOk;
    }
    SchedulerResult Activate(const std::string& name, std::unique_ptr<WorkItem>& item) override {
        if (!IsValidName(name)) return kInvalidArgument;
        std::string table, line;
        if (const int error = platform::ReadCrontab(table)) return SchedulerResultFromErrno(error);
        if (!FindCrontabItem(table, name, line)) return kWorkItemNotFound;
        auto data = std::make_shared<CronItem>();
        data->name = name;
        // A line edited out of shape still names the item; the next save
        // writes it afresh.
        CronCommand command;
        // On failure ParseCronLine leaves trigger and command untouched, so the fields copied
        // below are empty. hasTrigger is then false too, and Save refuses the item until it is
        // given a trigger.
        data->lineUnderstood = ParseCronLine(line, data->trigger, command);
        data->hasTrigger = data->lineUnderstood;
        data->application = command.application;
        data->workingDirectory = command.workingDirectory;
        data->parameters = command.parameters;
        data->keldraHome = command.keldraHome;
        data->logDirectory = command.logDirectory;
        item = std::make_unique<CronWorkItem>(data);
        return kSchedulerOk;
    }
    SchedulerResult Delete(const std::string& name) override {
        if (!IsValidName(name)) return kInvalidArgument;
        std::string table, rest;
        if (const int error = platform::ReadCrontab(table)) return SchedulerResultFromErrno(error);
        // Without the marker there is nothing to remove, and the crontab is not rewritten.
        if (!CrontabWithoutItem(table, name, rest)) return kWorkItemNotFound;
        if (const int error = platform::WriteCrontab(rest)) return SchedulerResultFromErrno(error);
        return kSchedulerOk;
    }
};

class CronBackend : public SchedulerBackend {
public:
    int QueryServiceRunning(bool& running) override {
        running = platform::CronDaemonRunning();
        return 0;
    }
    int StartService() override { return platform::StartCronDaemon(); }
    SchedulerResult Connect(std::unique_ptr<TaskScheduler>& scheduler) override {
        std::string table;
        // The table is read only to learn whether the crontab is accessible, so that an error
        // shows up when connecting. Its text is dropped, since each later operation reads it
        // again.
        if (const int error = platform::ReadCrontab(table)) return SchedulerResultFromErrno(error);
        scheduler = std::make_unique<CronTaskScheduler>();
        return kSchedulerOk;
    }
};

}  // namespace

std::unique_ptr<SchedulerBackend> MakeCronSchedulerBackend() {
    return std::make_unique<CronBackend>();
}

bool FindCrontabItem(const std::string& table, const std::string& name, std::string& line) {
    const std::vector<std::string> lines = SplitLines(table);
    for (size_t i = 0; i < lines.size(); ++i)
        if (IsMarker(lines[i], name)) {
            // A marker on the last line still counts as found, with an empty line. The line is
            // returned whether or not it is ours; Activate finds that out by parsing it. Without a
            // marker, line is left unchanged.
            line = i + 1 < lines.size() ? lines[i + 1] : "";
            return true;
        }
    return false;
}

std::string CrontabWithItem(const std::string& table, const std::string& name,
                            const std::string& line) {
    return CrontabWithItem(table, name, std::vector<std::string>{line});
}

std::string CrontabWithItem(const std::string& table, const std::string& name,
                            const std::vector<std::string>& itemLines) {
    std::vector<std::string> lines = SplitLines(table);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsMarker(lines[i], name)) continue;
        // The marker's own lines follow it (one from earlier versions, which
        // wrote no catch-up line), unless someone removed them: then
        // whatever follows is not ours and stays.
        const auto first = lines.begin() + static_cast<long>(i) + 1;
        lines.erase(first, first + static_cast<long>(ItemLinesAfter(lines, i, name)));
        lines.insert(lines.begin() + static_cast<long>(i) + 1, itemLines.begin(), itemLines.end());
        return JoinLines(lines);
    }
    // No marker yet: the item goes to the end of the table, after everything that is already
    // there.
    lines.push_back(Marker(name));
    lines.insert(lines.end(), itemLines.begin(), itemLines.end());
    return JoinLines(lines);
}

bool CrontabWithoutItem(const std::string& table, const std::string& name, std::string& result) {
    std::vector<std::string> lines = SplitLines(table);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsMarker(lines[i], name)) continue;
        // A line that is not ours after the marker is the user's and stays.
        const size_t ours = ItemLinesAfter(lines, i, name);
        // The marker goes together with its lines: at index 2 with two lines of ours, indices 2 to
        // 4 are erased. With none of ours, only the marker is.
        lines.erase(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + 1 + ours));
        result = JoinLines(lines);
        return true;
    }
    return false;
}
