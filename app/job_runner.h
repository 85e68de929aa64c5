// The headless run of one job, started as "keldra -J N" by the scheduler.
#pragma once

#include <string>

struct MissedRun;

// Reads job `jobText` from the settings file, gives its selections to a
// backup engine as sources and runs the backup; everything goes to the log.
// True when the job was found in "Jobs" (whatever the backup then did).
// `runFailed`, when given, is set when the run stopped or could not start
// (BackupEngine::RunFailed), for which the process exits with code 1.
// `missed` (may be null) makes the run one that makes up that missed slot
// (missed_run.h). Main thread only.
bool RunScheduledJob(const std::string& jobText, bool* runFailed = nullptr, const MissedRun* missed = nullptr);
