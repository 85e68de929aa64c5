/*
 * Keeps work items as INI files, one for each item, and starts their programs directly. The
 * backend's Connect creates the directory and returns a scheduler, which makes an item with an
 * empty record or fills the record from its file. A work item and the file object it hands out
 * share that one DirItem, so changes to it reach the disk when Save runs StoreItem. Failures come
 * back as SchedulerResult values, with errno codes translated on the way.
 */
#include "config/dir_scheduler.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "config/stored_work_item.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace {

const char* const kItemSection = "WorkItem";
const char* const kTriggerSection = "Trigger0";

// The name becomes one component of a path, so a slash or a dot name, which would lead elsewhere,
// is refused. The length 4 is needed: built from the literal alone, the set would end at its zero
// byte and let such a byte through.
bool IsValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\r\n\0", 4)) == std::string::npos;
}

// Creates missing parents first by calling itself on the part before the last slash: for "/a/b/c"
// with only "/a" there, "/a/b" is made and then "/a/b/c". Returns 0 or the errno of the step that
// failed.
int MakeDirectories(const std::string& path) {
    if (path.empty() || platform::IsDirectory(path)) return 0;
    const size_t slash = path.rfind('/');
    // A slash at position 0 is the root, which needs no creating, so the recursion ends there.
    if (slash != std::string::npos && slash > 0)
        if (const int error = MakeDirectories(path.substr(0, slash))) return error;
    const int error = platform::MakeDirectory(path);
    // The directory may have been created by someone else after the check above, which is no
    // failure.
    return error == EEXIST ? 0 : error;
}

// The record behind one item. The scheduler sets `path` when it creates the record, and Save
// writes to that file.
struct DirItem : StoredItem {
    std::string path;
    std::string accountName;
    bool hasPassword = false;
};

// Trigger 0 in file order, one key per field.
void WriteTrigger(platform::IniDocument& document, const TaskTriggerRecord& r) {
    // int64_t holds the signed type and the unsigned 32-bit fields alike without loss. ReadTrigger
    // looks up the same key names, so a key changed here has to change there.
    const std::pair<const char*, int64_t> fields[] = {
        {"Type", r.type},
        {"DaysInterval", r.daysInterval},
        {"Weekdays", r.weekdays},
        {"MonthDays", r.monthDays},
        {"BeginYear", r.beginYear},
        {"BeginMonth", r.beginMonth},
        {"BeginDay", r.beginDay},
        {"EndYear", r.endYear},
        {"EndMonth", r.endMonth},
        {"EndDay", r.endDay},
        {"StartHour", r.startHour},
        {"StartMinute", r.startMinute},
        {"DurationMinutes", r.durationMinutes},
        {"IntervalMinutes", r.intervalMinutes},
        {"RandomMinutesInterval", r.randomMinutesInterval},
        {"Flags", r.flags},
    };
    for (const auto& [key, value] : fields) document.Set(kTriggerSection, key, std::to_string(value));
}

// Rebuilds the record from its keys. A missing key reads as 0, as does a value that does not start
// with a number, so a section without StartMinute starts on the full hour.
void ReadTrigger(const platform::IniDocument& document, TaskTriggerRecord& r) {
    const auto number = [&](const char* key) -> uint32_t {
        std::string value;
        if (!document.Find(kTriggerSection, key, value)) return 0;
        return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    };
    r = TaskTriggerRecord{};
    // The size is not stored in the file, so it is taken from the structure itself.
    r.size = sizeof r;
    r.type = static_cast<int32_t>(number("Type"));
    r.daysInterval = static_cast<uint16_t>(number("DaysInterval"));
    r.weekdays = static_cast<uint16_t>(number("Weekdays"));
    r.monthDays = number("MonthDays");
    r.beginYear = static_cast<uint16_t>(number("BeginYear"));
    r.beginMonth = static_cast<uint16_t>(number("BeginMonth"));
    r.beginDay = static_cast<uint16_t>(number("BeginDay"));
    r.endYear = static_cast<uint16_t>(number("EndYear"));
    r.endMonth = static_cast<uint16_t>(number("EndMonth"));
    r.endDay = static_cast<uint16_t>(number("EndDay"));
    r.startHour = static_cast<uint16_t>(number("StartHour"));
    r.startMinute = static_cast<uint16_t>(number("StartMinute"));
    r.durationMinutes = number("DurationMinutes");
    r.intervalMinutes = number("IntervalMinutes");
    r.randomMinutesInterval = static_cast<uint16_t>(number("RandomMinutesInterval"));
    r.flags = number("Flags");
}

SchedulerResult LoadItem(DirItem& item) {
    std::string text;
    // Only a missing file means that there is no such item; other errors, such as a denied read,
    // are passed on as what they are.
    if (const int error = platform::ReadWholeFile(item.path, text))
        return error == ENOENT ? kWorkItemNotFound : SchedulerResultFromErrno(error);
    platform::IniDocument document;
    document.Parse(text);
    document.Find(kItemSection, "ApplicationName", item.application);
    document.Find(kItemSection, "WorkingDirectory", item.workingDirectory);
    document.Find(kItemSection, "Parameters", item.parameters);
    document.Find(kItemSection, "AccountName", item.accountName);
    document.Find(kItemSection, "KeldraHome", item.keldraHome);
    document.Find(kItemSection, "KeldraLogDir", item.logDirectory);
    std::string value;
    item.hasPassword = document.Find(kItemSection, "HasPassword", value) && value == "1";
    // The section's presence alone decides whether there is a trigger. Without it ReadTrigger
    // still runs and leaves a record of zeros with its size set.
    item.hasTrigger = document.HasSection(kTriggerSection);
    ReadTrigger(document, item.trigger);
    return kSchedulerOk;
}

SchedulerResult StoreItem(DirItem& item) {
    // Runs before the check below, so that texts it sets in the record are checked as well.
    SetRunLocationsOfThisProgram(item);
    // All texts are checked before anything is created or written, so a refused item leaves its
    // earlier file as it was.
    for (const std::string* text : {&item.application, &item.workingDirectory, &item.parameters,
                                    &item.accountName, &item.keldraHome, &item.logDirectory})
        if (!platform::IsValidProfileText(*text)) return kInvalidArgument;
    // Starting from an empty document makes the file match the record: a trigger or log directory
    // the item no longer has disappears from it.
    platform::IniDocument document;
    document.Set(kItemSection, "ApplicationName", item.application);
    document.Set(kItemSection, "WorkingDirectory", item.workingDirectory);
    document.Set(kItemSection, "Parameters", item.parameters);
    document.Set(kItemSection, "AccountName", item.accountName);
    document.Set(kItemSection, "HasPassword", item.hasPassword ? "1" : "0");
    document.Set(kItemSection, "KeldraHome", item.keldraHome);
    if (!item.logDirectory.empty()) document.Set(kItemSection, "KeldraLogDir", item.logDirectory);
    if (item.hasTrigger) WriteTrigger(document, item.trigger);
    // The path comes from DirWorkItemPath and therefore contains a slash. The directory is made
    // again here in case it was removed after Connect.
    const std::string directory = item.path.substr(0, item.path.rfind('/'));
    if (const int error = MakeDirectories(directory)) return SchedulerResultFromErrno(error);
    const int error = platform::WriteFileAtomically(item.path, document.Serialize(), 0600);
    return error ? SchedulerResultFromErrno(error) : kSchedulerOk;
}

// Shares ownership of the record, so Save still works after the work item it came from is gone,
// and it writes the values the record has at that moment.
class DirItemFile : public WorkItemFile {
public:
    explicit DirItemFile(std::shared_ptr<DirItem> item) : item_(std::move(item)) {}
    SchedulerResult Save() override { return StoreItem(*item_); }

private:
    std::shared_ptr<DirItem> item_;
};

class DirWorkItem : public StoredWorkItem {
public:
    // The base is constructed before item_, so it gets its pointer before the move empties the
    // parameter. Both then refer to the same record.
    explicit DirWorkItem(std::shared_ptr<DirItem> item)
        : StoredWorkItem(item), item_(std::move(item)) {}
    SchedulerResult SetAccountInformation(const std::string& name,
                                          const std::string& password) override {
        item_->accountName = name;
        item_->hasPassword = !password.empty();
        return kSchedulerOk;
    }
    SchedulerResult QueryPersistFile(std::unique_ptr<WorkItemFile>& file) override {
        file = std::make_unique<DirItemFile>(item_);
        return kSchedulerOk;
    }
    SchedulerResult Run() override { return StartDetached(RunEnvironment(*item_)); }

private:
    std::shared_ptr<DirItem> item_;
};

class DirTaskScheduler : public TaskScheduler {
public:
    explicit DirTaskScheduler(std::string directory) : directory_(std::move(directory)) {}
    SchedulerResult NewWorkItem(const std::string& name, std::unique_ptr<WorkItem>& item) override {
        if (!IsValidName(name)) return kInvalidArgument;
        const std::string path = DirWorkItemPath(directory_, name);
        // The file first appears at Save; until then the name is not taken.
        if (platform::PathExists(path)) return kWorkItemExists;
        auto data = std::make_shared<DirItem>();
        data->path = path;
        item = std::make_unique<DirWorkItem>(data);
        return kSchedulerOk;
    }
    SchedulerResult Activate(const std::string& name, std::unique_ptr<WorkItem>& item) override {
        if (!IsValidName(name)) return kInvalidArgument;
        auto data = std::make_shared<DirItem>();
        data->path = DirWorkItemPath(directory_, name);
        // Relies on kSchedulerOk being 0. `item` is left as it was when loading fails.
        if (const SchedulerResult result = LoadItem(*data)) return result;
        item = std::make_unique<DirWorkItem>(data);
        return kSchedulerOk;
    }
    // Removes the file only. An item activated earlier keeps its record, and saving it creates the
    // file again.
    SchedulerResult Delete(const std::string& name) override {
        if (!IsValidName(name)) return kInvalidArgument;
        const int error = platform::RemoveFile(DirWorkItemPath(directory_, name));
        if (error == ENOENT) return kWorkItemNotFound;
        return error ? SchedulerResultFromErrno(error) : kSchedulerOk;
    }

private:
    std::string directory_;
};

class DirBackend : public SchedulerBackend {
public:
    explicit DirBackend(std::string directory) : directory_(std::move(directory)) {}
    int QueryServiceRunning(bool& running) override {
        running = true;
        return 0;
    }
    int StartService() override { return 0; }
    SchedulerResult Connect(std::unique_ptr<TaskScheduler>& scheduler) override {
        if (const int error = MakeDirectories(directory_)) return SchedulerResultFromErrno(error);
        scheduler = std::make_unique<DirTaskScheduler>(directory_);
        return kSchedulerOk;
    }

private:
    std::string directory_;
};

}  // namespace

std::unique_ptr<SchedulerBackend> MakeDirSchedulerBackend(const std::string& directory) {
    return std::make_unique<DirBackend>(directory);
}

// Does not check the name; the scheduler's methods do that first. "/tmp/items" and "Keldra #3"
// give "/tmp/items/Keldra #3.ini".
std::string DirWorkItemPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name + ".ini";
}
