#include "app/job_runner.h"

#include <cstdio>
#include <exception>

#include "app/missed_run.h"
#include "config/password_cipher.h"
#include "config/settings_file.h"
#include "engine/backup_engine.h"
#include "frame/command_line.h"
#include "frame/log.h"
#include "app/run_progress_line.h"
#include "frame/string_list.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/stored_path.h"
#include "platform/system_error.h"

namespace {

// The selections section and each selection value are read into buffers of
// this size. Other values are read whole: a cut share path, directory or
// password would name the wrong place, and a path that is too long is
// refused where it is used.
constexpr size_t kSelectionBufferSize = 32768;

void AddSelectionSource(const std::string& settingsPath, const std::string& section,
                        const std::string& keyName, const std::string& jobName,
                        PasswordCipher& cipher, BackupEngine& engine, LogFunction log) {
    const std::string value =
        platform::GetProfileString(settingsPath, section, keyName, "", kSelectionBufferSize);
    if (value.empty()) {
        log("Problem loading selection information for '%s'", keyName.c_str());
        engine.AddUnusableSelection("selection " + keyName + " (empty)");
        return;
    }
    // The run counts each among what it left out.
    const auto unusable = [&](const std::string& why) {
        log("Selection %s of job '%s' is not usable: %s", keyName.c_str(), jobName.c_str(), why.c_str());
        engine.AddUnusableSelection("selection " + keyName + " (" + why + ")");
    };
    const size_t comma = value.find(',');
    if (comma == std::string::npos) return unusable("it has no comma between drive and path");
    const std::string driveKey = value.substr(0, comma);
    std::string relativePath;
    if (!platform::NormalizeRelativePath(value.substr(comma + 1), relativePath))
        return unusable("its path " + value.substr(comma + 1) + " has a '..' component");
    if (relativePath != value.substr(comma + 1))
        log("Selection %s of job '%s' is backed up as %s", keyName.c_str(), jobName.c_str(),
                 relativePath.c_str());
    if (platform::GetProfileKeys(settingsPath, "Drives").empty())
        return unusable("the settings have no drives section");
    const std::string sharePath = platform::GetProfileString(settingsPath, "Drives", driveKey, "");
    if (sharePath.empty()) return unusable("drive " + driveKey + " is not in the drives section");
    const std::string driveSection = "Drive" + driveKey;
    const std::string user = platform::GetProfileString(settingsPath, driveSection, "User", "");
    const std::string stored = platform::GetProfileString(settingsPath, driveSection, "Password", "");
    std::string password;
    try {
        password = cipher.Decode(stored);
    } catch (const std::exception& refusal) {
        log("Problem decoding the password of drive %s (%s)", driveKey.c_str(), refusal.what());
        engine.AddUnusableSelection("selection " + keyName + " (the password of drive " + driveKey +
                                    " cannot be decoded)");
        return;
    }
    engine.AddSource(LeadingNumber(driveKey), sharePath, relativePath, user, password);
}

// The job `jobText` of the settings file with its selections as the
// engine's sources; `jobName` and `directory` get its name and its
// "Directory" as written. False when "Jobs" has no such job.
bool SetUpJob(const std::string& jobText, BackupEngine& engine, LogFunction log, std::string& jobName,
              std::string& directory) {
    SettingsFile settings;
    settings.SetLogFunction(log);
    PasswordCipher cipher(PasswordKeyText());
    StringList keyNames;
    const std::string& path = settings.SettingsPath();

    jobName = platform::GetProfileString(path, "Jobs", jobText, "");
    if (jobName.empty()) {
        log("Job number is invalid");
        return false;
    }
    engine.SetJobNumber(LeadingNumber(jobText));
    engine.SetJobName(jobName);
    engine.ClearSources();

    const std::string jobSection = "Job" + jobText;
    directory = platform::GetProfileString(path, jobSection, "Directory", "");
    engine.SetBackupDirectory(directory.empty() ? nullptr : &directory);

    const std::string selections = jobSection + "Selections";
    for (const std::string& name : platform::GetProfileKeys(path, selections, kSelectionBufferSize))
        keyNames.Add(name);
    for (int i = 0; i < keyNames.Count(); ++i) {
        std::string name;
        keyNames.Get(i, name);
        AddSelectionSource(path, selections, name, jobName, cipher, engine, log);
    }
    return true;
}

}  // namespace

bool RunScheduledJob(const std::string& jobText, bool* runFailed) {
    JobRunResult result;
    RunScheduledJob(jobText, result);
    if (runFailed) *runFailed = result.failed;
    return result.found;
}

int ExitStatusOf(const JobRunResult& result) {
    if (!result.found || result.failed) return kExitRunFailed;
    if (result.status.state == kRunFinished && result.status.LeftOut() > 0) return kExitLeftOut;
    return kExitFinished;
}

void RunScheduledJob(const std::string& jobText, JobRunResult& result, const MissedRun* missed) {
    result = JobRunResult{};
    BackupEngine engine(WriteLog);
    std::string jobName, directory;
    if (!SetUpJob(jobText, engine, WriteLog, jobName, directory)) {
        RunProgressLine::CannotStart("There is no job " + jobText);
        return;
    }
    result.found = true;
    result.jobName = jobName;
    // A destination chosen but never made (a disk mounted anew, a save that
    // could not make it) is made now, for its owner alone.
    if (!directory.empty() && platform::ShareRootOf(directory).empty() && !platform::IsDirectory(directory))
        if (const int error = platform::MakeDirectoryPath(directory, platform::kPrivateDirectoryMode))
            WriteLog("Cannot create the backup directory %s (%d, %s)", directory.c_str(), error,
                     platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());

    // The schedule once more, quietly: the engine's own load logs its lines.
    SettingsFile quiet;
    quiet.currentJobNumber = LeadingNumber(jobText);
    quiet.LoadSchedule();
    engine.SetLockedHook(SlotRecordingHook(jobText, quiet.schedule, missed));
    if (missed) engine.SetBackupKind(missed->kind);

    RunProgressLine progress;
    engine.SetRunObserver(&progress);
    engine.RunJob();
    engine.SetRunObserver(nullptr);
    result.failed = engine.RunFailed();
    result.alreadyRunning = engine.AlreadyRunning();
    result.status = engine.Status();
    if (result.alreadyRunning) RunProgressLine::CannotStart("Job '" + jobName + "' is already running");
    else if (!result.status.state.empty()) progress.Finish(jobName, result.status);
}

bool PreviewJob(const std::string& jobText, RunPreview& preview, LogFunction log) {
    BackupEngine engine(log);
    std::string jobName, directory;  // the directory is never made: a preview writes nothing
    if (!SetUpJob(jobText, engine, log, jobName, directory)) return false;
    engine.PreviewJob(preview);
    return true;
}
