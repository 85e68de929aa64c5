/*
 * Loads and saves jobs, drives, selections, schedules and the run-as account, which a SettingsFile
 * holds in memory. LoadDrives has to come before LoadSelections, which looks drives up, and the
 * selections and schedule methods work on the job in currentJobNumber. Save collects the sections
 * in one IniDocument, to which pending_ points meanwhile, stores it once, and then gives the
 * scheduler a task built from the values in memory. While pending_ is null, Write, RemoveKey and
 * DeleteSection change the file at once.
 */
#include "config/settings_file.h"

#include <cstdio>

#include "config/password_cipher.h"
#include "config/task_scheduler_client.h"
#include "frame/text_utils.h"
#include "platform/ini_file.h"
#include "platform/file_system.h"
#include "platform/program_paths.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

// Values are read as into the classic 260-character buffers; key lists as
// into a 32768-character one.
constexpr size_t kValueBuffer = 260;
constexpr size_t kKeyListBuffer = 32768;
// One character of the buffer is the closing zero, so the longest text is 259 characters.
constexpr size_t kMaxText = kValueBuffer - 1;

// One prompt serves all SettingsFile objects in the process. As a local static it is created at
// first use; it stays empty until SetRunAsPrompt installs one, so it has to be tested before it is
// called.
SettingsFile::RunAsPrompt& InstalledPrompt() {
    static SettingsFile::RunAsPrompt prompt;
    return prompt;
}

// Keys of "Jobs" and "Drives" are decimal numbers; anything else is a
// hand-edited line that names no job or drive.
bool IsNumberKey(const std::string& key) {
    // A sign alone is refused, since no digit follows it: "-4" and "12" pass, "+" and "" do not.
    size_t i = (!key.empty() && (key[0] == '-' || key[0] == '+')) ? 1 : 0;
    if (i == key.size()) return false;
    for (; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

// A text has to pass both tests to be read back as it was written: a longer one would not fit the
// value buffer, and a line break would split its line.
bool Fits(const std::string& text) {
    return text.size() <= kMaxText && platform::IsValidProfileText(text);
}

std::string Decimal(int64_t number) { return std::to_string(number); }

std::string JobSection(int32_t job, const char* suffix) {
    return "Job" + Decimal(job) + suffix;
}

// The number in `key`, or `fallback` when it lies outside [low, high].
int64_t NumberInRange(const std::string& path, const std::string& section, const char* key,
                      int64_t fallback, int64_t low, int64_t high) {
    // A value out of range gives the fallback, not the nearest bound: a Time of 90000, above
    // 86399, becomes the default.
    const int64_t value = platform::GetProfileNumber(path, section, key, fallback);
    return value < low || value > high ? fallback : value;
}

// A Daily cycle counts every N days up to a year; the weekly and monthly
// kinds use the count as a day of the month.
int64_t MaxDayCount(int32_t type) { return type == SCHEDULE_DAILY ? 365 : 31; }

}  // namespace

// Reads only the options that belong to no single job; jobs, drives and the rest wait for their
// load methods.
SettingsFile::SettingsFile() : settingsPath_(platform::SettingsPath()) {
    runAsUser = platform::GetProfileString(settingsPath_, "Options", "RunAsUser", "", kValueBuffer);
    const std::string stored =
        platform::GetProfileString(settingsPath_, "Options", "RunAsPassword", "", kValueBuffer);
    if (!stored.empty()) runAsPassword = PasswordCipher(PasswordKeyText()).Decode(stored);
    notify = platform::GetProfileString(settingsPath_, "Options", "Notify", "", kValueBuffer);
}

SettingsFile::~SettingsFile() = default;

void SettingsFile::SetLogFunction(LogFunction log) { log_ = log; }

void SettingsFile::SetRunAsPrompt(RunAsPrompt prompt) { InstalledPrompt() = std::move(prompt); }

// Asks the file even during a save, so it returns what was stored before, not what Write has just
// put in the pending document.
std::string SettingsFile::Read(const std::string& section, const std::string& key) const {
    return platform::GetProfileString(settingsPath_, section, key, "", kValueBuffer);
}

std::vector<std::string> SettingsFile::Keys(const std::string& section) const {
    return platform::GetProfileKeys(settingsPath_, section, kKeyListBuffer);
}

bool SettingsFile::Write(const std::string& section, const std::string& key,
                         const std::string& value) {
    // During a save the value only enters the document and reaches the disk together with the
    // rest.
    const bool written = pending_ ? platform::SetProfileValue(*pending_, section, key, value)
                                  : platform::WriteProfileString(settingsPath_, section, key, value);
    if (!written && log_)
        log_("Could not write \"%s\" in section \"%s\" of %s", key.c_str(), section.c_str(),
             settingsPath_.c_str());
    return written;
}

void SettingsFile::DeleteSection(const std::string& section) {
    // The file keeps its old section until the document, by then filled again, is stored.
    if (pending_) {
        pending_->RemoveSection(section);
        return;
    }
    if (!platform::DeleteProfileSection(settingsPath_, section) && log_)
        log_("Could not delete section \"%s\" of %s", section.c_str(), settingsPath_.c_str());
}

void SettingsFile::SkipKey(const std::string& section, const std::string& key) const {
    if (log_) log_("Settings: key \"%s\" in section \"%s\" is not a number; ignored", key.c_str(),
                   section.c_str());
}

bool SettingsFile::LoadJobs() {
    jobs.Clear();
    for (const std::string& key : Keys("Jobs")) {
        if (!IsNumberKey(key)) {
            SkipKey("Jobs", key);
            continue;
        }
        const std::string name = Read("Jobs", key);
        // An empty name gets no entry. Since SaveJobs rebuilds the section from the list, the next
        // save drops such a key, as it does the keys that are not numbers.
        if (!name.empty()) jobs.Add(LeadingNumber(key), name);
    }
    return true;
}

bool SettingsFile::RenameJob(int index, const std::string& name) {
    if (name.empty() || !platform::IsValidProfileText(name)) return false;
    return jobs.SetName(index, name);
}

int SettingsFile::AddJob(const std::string& name) {
    if (name.empty() || !Fits(name)) return -1;
    // A deleted job's number can be handed out again: with jobs 1 and 3 the new one is 2. Sections
    // left over from the old job 2 would become the new job's settings, which is why DeleteJob
    // removes them.
    return jobs.Add(jobs.LowestFreeNumber(), name);
}

// Changes the list first and then the file, without waiting for Save. True means that the job has
// left the list; trouble with the file is only logged.
bool SettingsFile::DeleteJob(int index) {
    int32_t number = 0;
    std::string name;
    if (!jobs.Get(index, number, name)) return false;
    jobs.Remove(index);
    platform::IniDocument document;
    if (const int error = platform::LoadProfileDocument(settingsPath_, document); error != 0) {
        if (log_)
            log_("Could not read %s (%d, %s); job %d stays in it", settingsPath_.c_str(), error,
                 platform::ErrorMessage(static_cast<uint32_t>(error)).c_str(), number);
        return true;
    }
    document.RemoveKey("Jobs", Decimal(number));
    // For job 3 these are "Job3", "Job3Selections" and "Job3Schedule", the names the load and save
    // methods build the same way.
    for (const char* suffix : {"", "Selections", "Schedule"})
        document.RemoveSection(JobSection(number, suffix));
    if (const int stored = platform::StoreProfileDocument(settingsPath_, document); stored != 0 && log_)
        log_("Could not write %s (%d, %s)", settingsPath_.c_str(), stored,
             platform::ErrorMessage(static_cast<uint32_t>(stored)).c_str());
    return true;
}

std::string SettingsFile::BackupDirectoryOfCurrentJob() const {
    return backupDirectory.empty() ? platform::ProgramDirectory() : backupDirectory;
}

// Capacity grows in steps of ten. The reference is valid only until the next append, which may
// move the vector's elements.
DriveEntry& SettingsFile::AppendDrive() {
    if (drives.size() == drives.capacity()) drives.reserve(drives.size() + 10);
    return drives.emplace_back();
}

bool SettingsFile::LoadDrives() {
    drives.clear();
    for (const std::string& key : Keys("Drives")) {
        if (!IsNumberKey(key)) {
            SkipKey("Drives", key);
            continue;
        }
        DriveEntry& drive = AppendDrive();
        drive.inUse = true;
        drive.driveId = LeadingNumber(key);
        // The path is put in upper case here, while AddDrive keeps it as given, so comparisons of
        // share paths have to ignore case.
        drive.sharePath = UpperCase(Read("Drives", key));
        // The section is named after the key as written, not after the number read from it: a key
        // "+4" looks in "Drive+4".
        const std::string section = "Drive" + key;
        drive.user = Read(section, "user");
        const std::string stored = Read(section, "password");
        if (!stored.empty()) drive.password = PasswordCipher(PasswordKeyText()).Decode(stored);
    }
    return true;
}

bool SettingsFile::LoadSelections() {
    selections.clear();
    const std::string section = JobSection(currentJobNumber, "Selections");
    for (const std::string& key : Keys(section)) {
        const std::string value = Read(section, key);
        // Only the first comma separates: "3,docs,old" is drive 3 with the path "docs,old". A
        // value without a comma is passed over.
        const size_t comma = value.find(',');
        if (comma == std::string::npos) continue;
        AddSelection(LeadingNumber(value.substr(0, comma)), nullptr, nullptr,
                     value.substr(comma + 1));
    }
    return true;
}

bool SettingsFile::LoadSchedule() {
    const std::string section = JobSection(currentJobNumber, "Schedule");
    const std::string& path = settingsPath_;
    const JobSchedule defaults;
    // Nothing of a job loaded earlier may remain in the schedule.
    schedule = defaults;
    schedule.time = static_cast<int32_t>(NumberInRange(path, section, "Time", defaults.time, 0, 86399));
    schedule.fullType = static_cast<int32_t>(
        NumberInRange(path, section, "FullType", defaults.fullType, 0, 2));
    schedule.fullWeekdays = static_cast<uint32_t>(
        NumberInRange(path, section, "FullWeekdays", defaults.fullWeekdays, 1, 128));
    // The limit depends on fullType, so that has to be read first: 90 is kept for a daily cycle,
    // while for the other kinds it exceeds 31 and the default is used. The incremental pair below
    // follows the same order.
    schedule.fullDays = static_cast<uint32_t>(NumberInRange(
        path, section, "FullDays", defaults.fullDays, 1, MaxDayCount(schedule.fullType)));
    schedule.incrementalType = static_cast<int32_t>(
        NumberInRange(path, section, "IncrementalType", defaults.incrementalType, 0, 2));
    schedule.incrementalWeekdays = static_cast<uint32_t>(NumberInRange(
        path, section, "IncrementalWeekdays", defaults.incrementalWeekdays, 1, 127));
    schedule.incrementalDays = static_cast<uint32_t>(
        NumberInRange(path, section, "IncrementalDays", defaults.incrementalDays, 1,
                      MaxDayCount(schedule.incrementalType)));
    // A missing key reads as 1, so the option is on unless the file turns it off.
    schedule.makeBackupOfLastFull =
        platform::GetProfileNumber(path, section, "MakeBackupOfLastFull", 1) != 0;
    const std::string jobSection = JobSection(currentJobNumber, "");
    skipDotNames = platform::GetProfileNumber(path, jobSection, "SkipDotNames", 0) != 0;
    // Any other text, an absent key included, means zlib.
    compressWithZstd = EqualNoCase(Read(jobSection, "Compression"), "zstd");
    compressionLevel = static_cast<int32_t>(NumberInRange(path, jobSection, "CompressionLevel", 0, 0, 19));
    LoadJobOptions();
    backupDirectory = Read(jobSection, "Directory");
    // SaveSchedule compares with this copy to tell whether the directory was changed after
    // loading.
    loadedBackupDirectory_ = backupDirectory;
    return true;
}

bool SettingsFile::AddDrive(const std::string& sharePath, const std::string& user,
                            const std::string& password) {
    std::string path = sharePath;
    TrimRight(path);
    if (!Fits(path) || !Fits(user) || !Fits(password)) return false;
    // The new id is one above the largest in the list, and gaps are not filled: with 1 and 4 the
    // next is 5. Selections refer to drives by id, so one that still names drive 2 does not end up
    // on the new share.
    int32_t largestId = 0;
    for (const DriveEntry& drive : drives) {
        if (drive.driveId > largestId) largestId = drive.driveId;
        // The same share in another case counts as a duplicate, and it is refused before the list
        // has changed.
        if (EqualNoCase(drive.sharePath, path)) return false;
    }
    DriveEntry& drive = AppendDrive();
    drive.inUse = true;
    drive.driveId = largestId + 1;
    drive.sharePath = path;
    drive.user = user;
    drive.password = password;
    return true;
}

// Takes the drive either as a share path or as an id. With drivePath the id is looked up, and it
// is -1 when no drive has that share; with a null drivePath the share path is looked up from
// driveId. Returns false, with the list unchanged, for a path that cannot be kept.
bool SettingsFile::AddSelection(int32_t driveId, const std::string* drivePath,
                                const std::string* givenFullPath, const std::string& givenPath) {
    // Empty and "." components would be stored as names of their own, and
    // ".." leads out of what the selection names: no restore writes either.
    std::string relativePath;
    if (!platform::NormalizeRelativePath(givenPath, relativePath)) {
        if (log_) log_("Selection not kept, it has a '..' component: %s", givenPath.c_str());
        return false;
    }
    const std::string* fullPath = givenFullPath;
    if (relativePath != givenPath) {
        if (log_) log_("Selection %s kept as %s", givenPath.c_str(), relativePath.c_str());
        // The given full path belongs to the text before normalizing, so it is dropped and built
        // again below.
        fullPath = nullptr;
    }
    // The saved form "%d,%s" must read back whole through a 260-character buffer.
    if (!Fits(Decimal(driveId) + "," + relativePath)) {
        if (log_) log_("Selection not kept, too long or with a line break: %s", relativePath.c_str());
        return false;
    }
    SelectionEntry entry;
    if (drivePath) {
        entry.driveId = -1;
        for (const DriveEntry& drive : drives)
            if (EqualNoCase(drive.sharePath, *drivePath)) {
                entry.driveId = drive.driveId;
                break;
            }
        entry.drivePath = *drivePath;
    } else {
        entry.driveId = driveId;
        for (const DriveEntry& drive : drives)
            if (drive.driveId == driveId) {
                entry.drivePath = drive.sharePath;
                break;
            }
    }
    entry.relativePath = relativePath;
    if (fullPath) {
        entry.fullPath = UpperCase(*fullPath);
    } else {
        // An empty relative path names the whole share and gets no backslash at its end:
        // "\\SRV\DATA" stays as it is, and with "docs" it becomes "\\SRV\DATA\DOCS".
        const char* separator = relativePath.empty() ? "" : "\\";
        entry.fullPath = UpperCase(entry.drivePath + separator + relativePath);
    }
    entry.inUse = true;

    // Unused entries are filled before the list grows, so a new selection may land in the middle
    // of it.
    for (SelectionEntry& slot : selections)
        if (!slot.inUse) {
            slot = std::move(entry);
            return true;
        }
    if (selections.size() == selections.capacity()) selections.reserve(selections.size() + 10);
    selections.push_back(std::move(entry));
    return true;
}

// When the prompt in PrepareScheduledTask calls this during a save, pending_ is already null
// again, so the account goes straight to the file.
void SettingsFile::SaveRunAsAccount(const std::string& user, const std::string& password) {
    runAsUser = user;
    runAsPassword = password;
    Write("Options", "RunAsUser", user);
    Write("Options", "RunAsPassword",
          password.empty() ? "" : PasswordCipher(PasswordKeyText()).Encode(password));
}

void SettingsFile::SaveNotifyChoice(const std::string& choice) {
    notify = choice;
    Write("Options", "Notify", choice);
}

void SettingsFile::SaveJobs() {
    // The section is rebuilt from the list; otherwise jobs removed from the list would stay in the
    // file.
    DeleteSection("Jobs");
    for (int i = 0; i < jobs.Count(); ++i) {
        int32_t number = 0;
        std::string name;
        if (!jobs.Get(i, number, name)) continue;
        // `name` is a copy, so the list keeps the text as it was and only the saved form changes.
        if (!platform::IsValidProfileText(name)) {
            // Refusing the name would drop the job from the file.
            for (char& c : name)
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';
            if (log_) log_("Job %d: line breaks in its name were saved as blanks", number);
        }
        Write("Jobs", Decimal(number), name);
    }
}

void SettingsFile::SaveDrives() {
    PasswordCipher cipher(PasswordKeyText());
    DeleteSection("Drives");
    for (const DriveEntry& drive : drives) {
        const std::string section = "Drive" + Decimal(drive.driveId);
        // Cleared before inUse is tested, so that a drive no longer in use also loses its section
        // with the stored user and password.
        DeleteSection(section);
        if (!drive.inUse) continue;
        Write("Drives", Decimal(drive.driveId), drive.sharePath);
        Write(section, "user", drive.user);
        Write(section, "password", drive.password.empty() ? "" : cipher.Encode(drive.password));
    }
}

void SettingsFile::SaveSelections() {
    const std::string section = JobSection(currentJobNumber, "Selections");
    DeleteSection(section);
    int key = 1;
    for (const SelectionEntry& selection : selections) {
        if (!selection.inUse) continue;
        const std::string value = Decimal(selection.driveId) + "," + selection.relativePath;
        // The key advances only after a successful write, so a refused value leaves no gap in the
        // numbering.
        if (Write(section, Decimal(key), value)) ++key;
    }
}

void SettingsFile::SaveSchedule() {
    const std::string section = JobSection(currentJobNumber, "Schedule");
    Write(section, "Time", Decimal(schedule.time));
    Write(section, "FullType", Decimal(schedule.fullType));
    Write(section, "FullWeekdays", Decimal(schedule.fullWeekdays));
    Write(section, "FullDays", Decimal(schedule.fullDays));
    Write(section, "IncrementalType", Decimal(schedule.incrementalType));
    Write(section, "IncrementalWeekdays", Decimal(schedule.incrementalWeekdays));
    Write(section, "IncrementalDays", Decimal(schedule.incrementalDays));
    Write(section, "MakeBackupOfLastFull", schedule.makeBackupOfLastFull ? "1" : "0");
    // Only a job that keeps the old rule carries the key.
    const std::string jobSection = JobSection(currentJobNumber, "");
    if (skipDotNames) Write(jobSection, "SkipDotNames", "1");
    else RemoveKey(jobSection, "SkipDotNames");
    // Written only when changed: a caller that never loaded the schedule
    // must not drop a hand-written value.
    if (backupDirectory != loadedBackupDirectory_) {
        if (!backupDirectory.empty()) Write(jobSection, "Directory", backupDirectory);
        else RemoveKey(jobSection, "Directory");
        loadedBackupDirectory_ = backupDirectory;
    }
    // zlib jobs keep the file as it was; a level set by hand stays.
    if (compressWithZstd) Write(jobSection, "Compression", "zstd");
    else if (!Read(jobSection, "Compression").empty()) Write(jobSection, "Compression", "zlib");
    SaveJobOptions();
}

void SettingsFile::RemoveKey(const std::string& section, const std::string& key) {
    // The test looks at the file even while a save is pending, which works because the document
    // started with that file's contents. A key with an empty value counts as absent.
    if (Read(section, key).empty()) return;
    if (pending_) pending_->RemoveKey(section, key);
    else platform::DeleteProfileKey(settingsPath_, section, key);
}

// A destination that does not exist yet is made for its owner alone, like
// the set's files; a share is left to the run, which reaches it connected.
void SettingsFile::MakeBackupDirectory() const {
    if (backupDirectory.empty() || !platform::ShareRootOf(backupDirectory).empty()) return;
    if (platform::IsDirectory(backupDirectory)) return;
    if (const int error = platform::MakeDirectoryPath(backupDirectory, platform::kPrivateDirectoryMode);
        error != 0 && log_)
        log_("Cannot create the backup directory %s (%d, %s)", backupDirectory.c_str(), error,
             platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}

bool SettingsFile::Save(void* owner) {
    // SaveFile runs first, as the argument, and returns a task with its own copies of the values;
    // only then is the scheduler asked.
    UpdateTask(log_, SaveFile(owner));
    return true;
}

// Returns a task in either case: when the file cannot be read or written, that is logged and the
// task is still built from the values in memory.
SettingsFile::ScheduledTask SettingsFile::SaveFile(void* owner) {
    modified = false;
    platform::IniDocument document;
    // An unreadable file is never replaced: that would lose what it holds.
    if (const int error = platform::LoadProfileDocument(settingsPath_, document); error != 0) {
        if (log_)
            log_("Could not read %s (%d, %s); the settings were not saved", settingsPath_.c_str(),
                 error, platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
    } else {
        // This points to a local variable, so it must be null again before the function returns.
        // It is also reset before the prompt can run, whose writes would otherwise go into a
        // document that has already been stored.
        pending_ = &document;
        SaveJobs();
        SaveDrives();
        SaveSelections();
        SaveSchedule();
        pending_ = nullptr;
        if (const int stored = platform::StoreProfileDocument(settingsPath_, document);
            stored != 0 && log_)
            log_("Could not write %s (%d, %s)", settingsPath_.c_str(), stored,
                 platform::ErrorMessage(static_cast<uint32_t>(stored)).c_str());
        MakeBackupDirectory();
    }
    return PrepareScheduledTask(owner);
}

SettingsFile::ScheduledTask SettingsFile::PrepareScheduledTask(void* owner) {
    // An account that no scheduler uses is not asked for.
    if (runAsUser.empty() && runAsPassword.empty() && InstalledPrompt() &&
        SchedulerKeepsAccounts(platform::EnvironmentValue("KELDRA_SCHEDULER")))
        InstalledPrompt()(owner, *this);
    // Filled in after the prompt, which receives this object, so that an account it has just set
    // reaches the task.
    ScheduledTask task;
    task.application = platform::ExecutablePath();
    const size_t slash = task.application.rfind('/');
    // "/opt/keldra/app" gives "/opt/keldra" and "/app" gives "/", where cutting at the slash would
    // leave an empty text; a name without a slash gives the current directory.
    task.directory = slash == std::string::npos ? "."
                     : slash == 0               ? "/"
                                                : task.application.substr(0, slash);
    // Today's date with the job's time, even when that time has already passed: 81000 seconds give
    // 22:30.
    task.start = platform::GetLocalTime();
    task.start.hour = static_cast<uint16_t>(schedule.time / 3600);
    task.start.minute = static_cast<uint16_t>(schedule.time % 3600 / 60);
    task.start.second = 0;
    task.start.milliseconds = 0;
    const std::string job = Decimal(currentJobNumber);
    // DeleteTask builds the same name from the job's number. The two have to stay alike, or a
    // deleted job's task would no longer be found.
    task.name = "Keldra #" + job;
    task.parameters = "-J " + job;
    task.user = runAsUser;
    task.password = runAsPassword;
    return task;
}

bool SettingsFile::DeleteTask(LogFunction log, int32_t number) {
    TaskSchedulerClient client(log);
    return client.DeleteTask("Keldra #" + Decimal(number));
}

// Uses its arguments alone and none of the object's fields, so whatever the scheduler needs has to
// be put in the ScheduledTask beforehand.
bool SettingsFile::UpdateTask(LogFunction log, const ScheduledTask& task) {
    TaskSchedulerClient client(log);
    return client.CreateOrUpdateTask(task.name, task.application, task.directory, task.parameters,
                                     task.start, task.user, task.password);
}
