// What a headless run tells the desktop when it ends: whether it tells at
// all ("[Options] Notify=failures|always|never") and the words it uses. No
// Qt here: the notifier of ui/ carries the words to the desktop.
#pragma once

#include <cstdint>
#include <string>

#include "app/job_runner.h"
#include "config/notify_choice.h"

// How a run ended, as far as the person who set it up is concerned.
enum class RunEnd {
    kNotRun,         // a day without backup, or another run of the job holds its lock
    kFinished,       // everything selected stored or unchanged
    kLeftOut,        // finished, but something selected was not stored
    kStoppedByUser,  // the window's Stop, Ctrl-C, a shutdown
    kFailed,         // stopped on a failure, or could not start
    kDamaged,        // the set is damaged: every run stops until a salvage
};

// The decision: failures, damage and things left out are told unless the
// choice is never; a finished or stopped run only when it is always.
bool ShouldNotify(NotifyChoice choice, RunEnd end);

struct RunOutcome {
    RunEnd end = RunEnd::kNotRun;
    std::string jobNumber;  // as given after -J
    std::string jobName;    // empty when there is no such job
    std::string reason;     // why it failed or what it left out; may be empty
    uint64_t filesStored = 0;
    uint64_t bytesStored = 0;
    uint64_t itemsLeftOut = 0;
};

struct RunNotice {
    std::string summary;  // one line, names the job
    std::string body;     // the reason
};
RunNotice NoticeOf(const RunOutcome& outcome);

// The outcome of the run of job `jobText` that did `result` and ends the
// process with `exitCode` (ExitStatusOf).
RunOutcome OutcomeOfRun(const std::string& jobText, const JobRunResult& result, int exitCode);
