/*
 * Turns the saved status of each job's last run into warnings for the person, and picks an unused
 * directory name for a salvage. The notes are built from the settings file and the status files on
 * disk, with the settings in memory as a fallback for a job's name.
 */
#include "ui/damaged_sets.h"

#include <QDateTime>

#include "config/settings_file.h"
#include "engine/set/backup_set_names.h"
#include "engine/backup/run_status.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"

QStringList DamagedSetNotes(const SettingsFile& settings) {
    QStringList notes;
    const std::string& path = settings.SettingsPath();
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string name;
        if (!settings.jobs.Get(i, number, name)) continue;
        // The run uses the job's name and directory as saved.
        const std::string job = std::to_string(number);
        std::string savedName = platform::GetProfileString(path, "Jobs", job, "");
        if (savedName.empty()) savedName = name;
        std::string directory = platform::GetProfileString(path, "Job" + job, "Directory", "");
        if (directory.empty()) directory = platform::ProgramDirectory();
        std::string text;
        RunStatus status;
        // A job is passed over unless its status file can be read and parsed, the run failed and a
        // damage time is set, so a job without a status file gives no note.
        if (platform::ReadWholeFile(StatusPathOf(directory, savedName), text) != 0 ||
            !ParseRunStatus(text, status) || status.state != kRunFailed || status.damagedSince == 0)
            continue;
        const QString since = QDateTime::fromSecsSinceEpoch(status.damagedSince)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // Both values go into one arg call, so a job name that itself contains "%2" is not
        // mistaken for the place of the date.
        notes << QStringLiteral("The backup set of job %1 is damaged since %2: run Salvage")
                     .arg(QString::fromLocal8Bit(savedName.c_str()), since);
    }
    return notes;
}

std::string NewSalvageDirectory(const std::string& catalogPath) {
    const size_t cut = catalogPath.find_last_of('/');
    // Without a slash, or with the only one at the start as in "/catalog", there is no named
    // directory to put a sibling beside.
    if (cut == std::string::npos || cut == 0) return {};
    const std::string base = catalogPath.substr(0, cut) + "-salvaged";
    std::string candidate = base;
    // For "/b/set/catalog" this tries "/b/set-salvaged", then "/b/set-salvaged-2", "-3" and so on.
    // The name is only looked up; nothing is created here.
    for (int n = 2; platform::PathExists(candidate); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}
