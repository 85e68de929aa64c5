/*
 * Turns the result of a headless run into the decision whether to notify and the words to show.
 * OutcomeOfRun flattens the result and the exit code into a RunOutcome, classified by EndOf; the
 * caller passes its end to ShouldNotify and, if that agrees, the whole outcome to NoticeOf. The
 * functions share no state and write nothing.
 */
#include "app/run_notice.h"

#include <cstdio>

#include "engine/backup/run_status.h"
#include "frame/command_line.h"

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

std::string SizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes);
    size_t unit = 0;
    // The bound stops at the last unit, so 5000 TB stays in TB; 1536 bytes take one step and give
    // "1.5 KB".
    while (size >= 1024 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
        size /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
    return text;
}

// The order of the tests decides. A lock held by another run wins over whatever the exit code
// says, and the exit code is looked at before the state.
RunEnd EndOf(const JobRunResult& result, int exitCode) {
    const RunStatus& status = result.status;
    const bool ran = !status.state.empty();
    // The run that holds the lock backs the job up and tells its own end;
    // a check for missed runs may well meet it every few minutes.
    if (result.alreadyRunning) return RunEnd::kNotRun;
    if (exitCode == kExitLeftOut) return RunEnd::kLeftOut;
    // An unknown job arrives here with an empty state and so counts as failed; damage is reported
    // only from the status of a run that took place.
    if (exitCode != kExitFinished) return ran && status.damagedSince != 0 ? RunEnd::kDamaged : RunEnd::kFailed;
    if (!ran) return RunEnd::kNotRun;
    return status.state == kRunStopped ? RunEnd::kStoppedByUser : RunEnd::kFinished;
}

}  // namespace

bool ShouldNotify(NotifyChoice choice, RunEnd end) {
    switch (end) {
    case RunEnd::kNotRun: return false;
    case RunEnd::kFinished:
    case RunEnd::kStoppedByUser: return choice == NotifyChoice::kAlways;
    case RunEnd::kLeftOut:
    case RunEnd::kFailed:
    case RunEnd::kDamaged: break;
    }
    // Reached only for things left out, failures and damage.
    return choice != NotifyChoice::kNever;
}

RunNotice NoticeOf(const RunOutcome& o) {
    const std::string job = Quoted(o.jobName);
    const std::string stored = std::to_string(o.filesStored) + (o.filesStored == 1 ? " file, " : " files, ") +
                               SizeText(o.bytesStored) + " stored";
    switch (o.end) {
    case RunEnd::kNotRun: break;
    case RunEnd::kFinished: return {"Backup of " + job + " finished", stored};
    case RunEnd::kStoppedByUser: return {"Backup of " + job + " stopped", "Stopped by the user; " + stored};
    case RunEnd::kLeftOut: {
        std::string body = std::to_string(o.itemsLeftOut) + (o.itemsLeftOut == 1 ? " item" : " items") +
                           " left out";
        if (!o.reason.empty()) body += ": " + o.reason;
        return {"Backup of " + job + " left something out", body};
    }
    case RunEnd::kDamaged:
        return {"The backup set of " + job + " is damaged",
                (o.reason.empty() ? std::string("The run found it damaged") : o.reason) +
                    ". Runs stop until the set is salvaged."};
    case RunEnd::kFailed:
        // The name is empty only when the job was not found, because OutcomeOfRun copies it only
        // then; the number is all there is to show.
        if (o.jobName.empty()) return {"There is no job " + o.jobNumber, "A scheduled run names a job that is gone."};
        return {"Backup of " + job + " failed", o.reason.empty() ? "The log says why." : o.reason};
    }
    // Only kNotRun gets here, and ShouldNotify has already refused it.
    return {};
}

RunOutcome OutcomeOfRun(const std::string& jobText, const JobRunResult& result, int exitCode) {
    RunOutcome outcome;
    const RunStatus& status = result.status;
    outcome.jobNumber = jobText;
    if (result.found) outcome.jobName = result.jobName;
    outcome.end = EndOf(result, exitCode);
    outcome.filesStored = status.filesStored;
    outcome.bytesStored = status.bytesStored;
    outcome.itemsLeftOut = status.LeftOut();
    outcome.reason = outcome.end == RunEnd::kLeftOut ? status.leftOutText : status.reason;
    // Without a state no run left a reason in the status, so this text stands in. An unknown job
    // is excluded since NoticeOf words that itself.
    if (outcome.end == RunEnd::kFailed && result.found && status.state.empty())
        outcome.reason = "The run could not start; the log says why.";
    return outcome;
}
