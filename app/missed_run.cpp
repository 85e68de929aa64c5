#include "app/missed_run.h"

#include <cerrno>

#include "config/settings_file.h"
#include "engine/backup/run_status.h"
#include "engine/set/backup_set_names.h"
#include "frame/log.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
#include "platform/program_paths.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

const char* const kSlotKey = "Slot=";

bool ReadSlotRecord(const std::string& jobText, platform::SystemTime& slot) {
    std::string text;
    if (platform::ReadWholeFile(SlotRecordPath(jobText), text) != 0) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.rfind(kSlotKey, 0) == 0 && ParseSlotText(text.substr(std::string(kSlotKey).size()), slot);
}

// Keeps the later of the recorded slot and `slot`: a clock set back never
// makes a served slot due again. A failure is logged unless `quiet` (the
// check, which must not fill the log; the next run says it). True when the
// record holds `slot` or a later one.
bool RecordSlot(const std::string& jobText, const platform::SystemTime& slot, bool quiet = false) {
    platform::SystemTime recorded;
    if (ReadSlotRecord(jobText, recorded) && CompareMinutes(recorded, slot) >= 0) return true;
    const std::string path = SlotRecordPath(jobText);
    const int error = platform::WriteFileAtomically(path, kSlotKey + SlotText(slot) + "\n", platform::kPrivateFileMode);
    if (error && !quiet)
        WriteLog("Cannot record the scheduled run of job %s in %s (%d, %s)", jobText.c_str(), path.c_str(),
                 error, platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
    return error == 0;
}

// Whether a run of the job holds its lock now. Only a local set is asked:
// a share would need a connection, and there the run's own lock refuses.
bool JobIsRunning(const std::string& directory, const std::string& jobName) {
    if (!platform::ShareRootOf(directory).empty()) return false;
    int error = 0;
    auto lock = platform::OpenFile(LockPathOf(directory, jobName),
                                   platform::kOpenRead | platform::kOpenWrite | platform::kOpenNoFollow, error);
    return lock && !lock->TryLock(true) && lock->Error() == EWOULDBLOCK;
}

// A job that ran before slots were recorded (an earlier version) has no
// record, but its status file tells when its last run started. Only a local
// set is read: a share would need a connection.
bool LastRunStart(const std::string& directory, const std::string& jobName, platform::SystemTime& started) {
    if (!platform::ShareRootOf(directory).empty()) return false;
    std::string text;
    if (platform::ReadWholeFile(StatusPathOf(directory, jobName), text) != 0) return false;
    RunStatus status;
    if (!ParseRunStatus(text, status) || status.started <= 0) return false;
    started = platform::SystemTimeFromFileTime(
        platform::UtcFileTimeToLocal(platform::FileTimeFromUnix(status.started, 0)));
    return true;
}

}  // namespace

platform::SystemTime CatchUpNow() {
    platform::SystemTime now;
    if (ParseSlotText(platform::EnvironmentValue("KELDRA_TEST_NOW"), now)) return now;
    return platform::GetLocalTime();
}

std::string SlotRecordPath(const std::string& jobText) {
    return platform::LogDirectoryPath() + "/Job" + jobText + ".slot";
}

bool FindMissedRun(const std::string& jobText, const platform::SystemTime& now, MissedRun& missed) {
    SettingsFile settings;  // no log function: the check is quiet
    const std::string jobName = platform::GetProfileString(settings.SettingsPath(), "Jobs", jobText, "");
    if (jobName.empty()) return false;
    settings.currentJobNumber = LeadingNumber(jobText);
    settings.LoadSchedule();
    const ScheduleSlot latest = LatestSlot(settings.schedule, AddMinutes(now, -kMissedAfterMinutes));
    if (latest.kind == BACKUP_NONE) return false;
    const std::string directory =
        settings.backupDirectory.empty() ? platform::ProgramDirectory() : settings.backupDirectory;
    platform::SystemTime served;
    if (!ReadSlotRecord(jobText, served) && !LastRunStart(directory, jobName, served)) {
        RecordSlot(jobText, latest.when, true);
        return false;
    }
    if (CompareMinutes(served, latest.when) >= 0) return false;
    if (JobIsRunning(directory, jobName)) return false;
    missed.jobName = jobName;
    missed.slot = latest;
    missed.kind = MakeUpKind(settings.schedule, served, latest);
    return true;
}

std::function<bool(BackupKind)> SlotRecordingHook(const std::string& jobText, const JobSchedule& schedule,
                                                  const MissedRun* missed) {
    if (!missed)
        return [jobText, schedule](BackupKind) {
            const ScheduleSlot latest = LatestSlot(schedule, platform::GetLocalTime());
            if (latest.kind != BACKUP_NONE) RecordSlot(jobText, latest.when);
            return true;
        };
    const MissedRun made = *missed;
    return [jobText, made](BackupKind) {
        platform::SystemTime served;
        if (ReadSlotRecord(jobText, served) && CompareMinutes(served, made.slot.when) >= 0) return false;
        // Without its record the slot would be made up again at every check.
        if (!RecordSlot(jobText, made.slot.when)) return false;
        WriteLog("Job '%s': the run of %s was missed; running now", made.jobName.c_str(),
                 SlotDisplayText(made.slot.when).c_str());
        return true;
    };
}
