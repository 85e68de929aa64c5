// The settings file and the job model: the job list, the drive table shared by
// all jobs, the run-as account, and the selections and schedule of one current
// job. The file is an INI file (keldra.ini in the program directory) whose
// layout both the window and the headless job run rely on.
//
// The window and the backup run read and write the public members directly;
// the operations below load and save them. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/job_list.h"
#include "frame/log.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"

// Cycle kinds of the schedule.
enum ScheduleType : int32_t { SCHEDULE_DAILY = 0, SCHEDULE_WEEKLY = 1, SCHEDULE_MONTHLY = 2 };

// What a scheduled run does today.
enum BackupKind : int32_t { BACKUP_NONE = 0, BACKUP_FULL = 1, BACKUP_INCREMENTAL = 2 };

// Weekday bits of the schedule masks.
inline constexpr uint32_t kMonday = 1, kTuesday = 2, kWednesday = 4, kThursday = 8,
                          kFriday = 16, kSaturday = 32, kSunday = 64;

struct DriveEntry {
    bool inUse = false;
    int32_t driveId = -1;
    std::string sharePath;
    std::string user;
    std::string password;  // in clear
};

struct SelectionEntry {
    bool inUse = false;
    int32_t driveId = 0;
    std::string drivePath;
    std::string relativePath;
    std::string fullPath;  // upper case
};

struct JobSchedule {
    int32_t time = 7200;  // seconds after midnight
    platform::SystemTime anchorDate = {2003, 1, 3, 1, 0, 0, 0, 0};  // day 0 of the cycles
    int32_t fullType = SCHEDULE_WEEKLY;
    uint32_t fullWeekdays = kFriday;
    uint32_t fullDays = 1;
    int32_t incrementalType = SCHEDULE_WEEKLY;
    uint32_t incrementalWeekdays = 111;
    uint32_t incrementalDays = 1;
    bool makeBackupOfLastFull = true;
};

class SettingsFile {
public:
    SettingsFile();
    virtual ~SettingsFile();

    void SetLogFunction(LogFunction log);
    LogFunction GetLogFunction() const { return log_; }
    const std::string& SettingsPath() const { return settingsPath_; }

    // Each load empties what it fills and returns true; a missing file or
    // section loads as empty. Keys of "Jobs" and "Drives" that are not
    // numbers are ignored (with a log line when a log function is set).
    bool LoadJobs();
    bool LoadDrives();
    bool LoadSelections();
    // The current job's schedule, and its options skipDotNames,
    // compressWithZstd and compressionLevel.
    bool LoadSchedule();

    // Renames job list entry `index`; false (nothing changed) for an index
    // out of range, an empty name or one with a line break, which the file
    // cannot hold.
    bool RenameJob(int index, const std::string& name);
    // Adds the job `name` under the lowest number no job uses and returns its
    // index; -1 (nothing added) for a name RenameJob would refuse. Nothing is
    // written: the next Save writes it.
    int AddJob(const std::string& name);
    // Removes job list entry `index` and, from the file at once, its "Jobs"
    // key and its sections. Its backup set and its scheduled task are left
    // to the caller (see DeleteTask). False for an index not in use.
    bool DeleteJob(int index);
    // Where the current job's set lives: its Directory, else the program
    // directory.
    std::string BackupDirectoryOfCurrentJob() const;

    // False when the share path (trailing blanks removed) is in the table
    // already, removed slots included, or a text cannot be saved (a line
    // break, more than 259 characters). Otherwise appends a drive with the
    // largest id seen plus 1.
    bool AddDrive(const std::string& sharePath, const std::string& user,
                  const std::string& password);
    // `drivePath` and `fullPath` may be null (none). Takes the first free
    // slot. False only when the saved form would not read back whole (a line
    // break, or more than 259 characters).
    bool AddSelection(int32_t driveId, const std::string* drivePath, const std::string* fullPath,
                      const std::string& relativePath);
    void SaveRunAsAccount(const std::string& user, const std::string& password);
    // "[Options] Notify": which headless runs tell the desktop ("failures",
    // "always" or "never"; empty: the default, failures). For every job;
    // written at once, like the run-as account.
    void SaveNotifyChoice(const std::string& choice);
    // Writes the settings and updates the current job's scheduled task.
    // `owner` is handed to the run-as account prompt when it opens. Always
    // true; writes that fail are logged, and so are task update failures.
    bool Save(void* owner);

    // The current job's scheduled task as Save updates it: plain data, so
    // that a caller may hand it to another thread.
    struct ScheduledTask {
        std::string name, application, directory, parameters;
        platform::SystemTime start;
        std::string user, password;
    };
    // Save split in two for a caller that updates the task off its own
    // thread: SaveFile writes the settings and returns the task, after the
    // run-as account prompt when no account is set (on the caller's thread);
    // UpdateTask, callable from any thread, runs the scheduler and logs its
    // failures through `log`.
    ScheduledTask SaveFile(void* owner);
    static bool UpdateTask(LogFunction log, const ScheduledTask& task);
    // Removes job `number`'s scheduled task, if there is one; failures go to
    // `log`. Any thread.
    static bool DeleteTask(LogFunction log, int32_t number);

    // Today's backup kind from the current job's schedule; the log function
    // receives the "days until next" lines.
    BackupKind DecideBackupKind() const;
    BackupKind DecideBackupKind(const platform::SystemTime& now) const;

    // The prompt that Save opens when the run-as account is empty; the window
    // installs one. Without it the account stays empty.
    using RunAsPrompt = std::function<void(void* owner, SettingsFile& settings)>;
    static void SetRunAsPrompt(RunAsPrompt prompt);

    JobList jobs;
    bool modified = false;
    std::vector<DriveEntry> drives;          // grows 10 slots at a time
    std::vector<SelectionEntry> selections;  // grows 10 slots at a time
    int32_t currentJobNumber = 0;
    JobSchedule schedule;
    // "[JobN] SkipDotNames=1": the job skips every name beginning with a dot,
    // not only "." and "..". Absent or 0: dot names are backed up.
    bool skipDotNames = false;
    // What the current job leaves out: "[JobN] Exclude1=", "Exclude2=", ...
    // (one rule each, numbered from 1 without gaps), "SkipCacheDirectories=1"
    // and "SkipLargerThanMB=N". A job without the keys leaves out nothing;
    // loaded and saved with the schedule.
    struct Excludes {
        std::vector<std::string> patterns;
        bool skipCacheDirectories = false;
        uint64_t skipLargerThanMB = 0;  // 0: no limit
        bool operator==(const Excludes&) const = default;
    };
    Excludes excludes;
    // "[JobN] KeepFullSets=N": full sets kept, the current one included;
    // 0 (no key): 2 with "Make a backup of the last full", else 1.
    // "KeepHistoryGB=N": the most the kept copies may hold; 0: no bound.
    int32_t keepFullSets = 0;
    uint64_t keepHistoryGB = 0;
    // "[JobN] WarnAfterDays=N": the window and the tool warn when the last
    // good run is older; 0 (no key): the schedule's longest gap plus a day.
    int32_t warnAfterDays = 0;
    // The full sets the job keeps, as the keys or the older option say.
    int32_t FullSetsKept() const;
    // "[JobN] Compression=zstd": the job stores files as zstd frames;
    // absent or "zlib" (any other text too): as zlib streams.
    bool compressWithZstd = false;
    // "[JobN] CompressionLevel=N": the codec's level (zlib 1 to 9, zstd 1 to
    // 19); absent, 0 or out of range: the codec's default (6, 3).
    int32_t compressionLevel = 0;
    // "[JobN] Directory": where the job's backup set lives, a native path or
    // a share path (\\SERVER\SHARE\...). Empty: the program directory.
    // Loaded with the schedule; saving creates it (mode 0700) when missing.
    std::string backupDirectory;
    std::string runAsUser;
    std::string runAsPassword;  // in clear
    std::string notify;         // "[Options] Notify" as read or saved

private:
    std::string Read(const std::string& section, const std::string& key) const;
    std::vector<std::string> Keys(const std::string& section) const;
    // Writes go to the file at once, or into `pending_` while Save runs.
    bool Write(const std::string& section, const std::string& key, const std::string& value);
    void DeleteSection(const std::string& section);
    // The keys of excludes and keepFullSets / keepHistoryGB.
    void LoadJobOptions();
    void SaveJobOptions();
    void SkipKey(const std::string& section, const std::string& key) const;
    void RemoveKey(const std::string& section, const std::string& key);
    void MakeBackupDirectory() const;
    DriveEntry& AppendDrive();
    void SaveJobs();
    void SaveDrives();
    void SaveSelections();
    void SaveSchedule();
    ScheduledTask PrepareScheduledTask(void* owner);

    std::string settingsPath_;
    std::string loadedBackupDirectory_;  // the Directory as read or last written
    LogFunction log_ = nullptr;
    // The document Save builds and stores in one atomic write, so a crash
    // never leaves the file between deleting a section and writing it anew.
    platform::IniDocument* pending_ = nullptr;
};
