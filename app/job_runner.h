// The headless run of one job, started as "keldra -J N" by the scheduler.
#pragma once

#include <string>

#include "engine/backup/run_preview.h"
#include "engine/backup/run_status.h"
#include "frame/log.h"

struct MissedRun;

// Reads job `jobText` from the settings file, gives its selections to a
// backup engine as sources and runs the backup; everything goes to the log.
// True when the job was found in "Jobs" (whatever the backup then did).
// `runFailed`, when given, is set when the run stopped or could not start
// (BackupEngine::RunFailed), for which the process exits with code 1. Main
// thread only.
bool RunScheduledJob(const std::string& jobText, bool* runFailed = nullptr);

// What a run of the job did, for the exit status and the terminal.
struct JobRunResult {
    bool found = false;           // the job is in "Jobs"
    bool failed = false;          // it stopped on a failure or could not start
    bool alreadyRunning = false;  // another run holds the job's lock
    std::string jobName;
    RunStatus status;  // the run's status at its end; state empty when none ran
};
// The same run; `result` tells what it did. Ends with the terminal's summary
// line (RunProgressLine) when one is there. `missed` (may be null) makes the
// run one that makes up that missed slot (missed_run.h). Main thread only.
void RunScheduledJob(const std::string& jobText, JobRunResult& result, const MissedRun* missed = nullptr);

// The exit status of "keldra -J N" for `result`: kExitRunFailed when the job
// is unknown or the run failed; kExitLeftOut when it finished but left out
// something it was asked to back up; else kExitFinished (a stop by the user
// and a day without backup included).
int ExitStatusOf(const JobRunResult& result);

// What a run of job `jobText` would take and leave out (BackupRun's
// PreviewJob), set up from the settings file as RunScheduledJob does; the
// backup directory is neither made nor written. Problems go to `log`. False
// when "Jobs" has no such job. Any thread that holds no other engine of the
// job's set.
bool PreviewJob(const std::string& jobText, RunPreview& preview, LogFunction log);
