// How safe a job is, from what its runs leave behind: the status file beside
// its lock (run_status.h), its schedule in the settings file, and the damage
// a run found in its set. The window, the notifications and "keldra-tool
// status" read it; nothing here writes.
//
// ComputeJobHealth is a pure function of its inputs, for tests; LoadJobHealth
// gathers those inputs for one job. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/backup/run_status.h"

class SettingsFile;

// What the schedule says about the job's runs, in seconds since 1970, UTC.
struct ScheduleFacts {
    int64_t nextRun = 0;   // the next slot on which the job runs; 0: none in a year
    int64_t interval = 0;  // the longest gap between two slots that run; 0: unknown
    // "[JobN] WarnAfterDays=N" in seconds; 0: the interval plus a day.
    int64_t warnAfter = 0;
};

struct JobHealthInput {
    std::string jobName;
    bool statusFound = false;  // no status file: the job never ran
    // Why the status file could not be read when it may exist (a backup
    // directory on a share that cannot be reached); empty: it was read, or
    // there is none.
    std::string statusProblem;
    RunStatus status;
    bool runAlive = false;  // a "running" status whose process still exists
    ScheduleFacts schedule;
    int64_t now = 0;
};

// Each mark is a reason to warn; a job with none is healthy.
enum class HealthMark {
    StatusUnreadable,   // the backup directory's status file cannot be read: nothing is known
    NeverRan,           // no run has written a status
    LastRunFailed,      // failed, or ended without a word (its process is gone)
    LeftItemsOut,       // finished, but left out something it was asked to back up
    SetDamaged,         // the last run found the set damaged
    NoGoodBackupSince,  // the last good run is older than the warning age (or there is none)
};

enum class SetState { Unknown, Sound, Damaged };

struct JobHealth {
    std::string jobName;
    int64_t computedAt = 0;  // the input's now
    std::string statusProblem;  // with the mark StatusUnreadable
    bool ran = false;
    // The last run as its status says; "failed" for one whose process died
    // while the file said "running".
    std::string lastState;
    int64_t lastStarted = 0;
    int64_t lastEnded = 0;  // its status's last update
    uint64_t lastFilesStored = 0;
    uint64_t lastBytesStored = 0;
    uint64_t lastLeftOut = 0;
    std::string lastLeftOutText;  // the first few items left out
    std::string lastReason;       // why it failed or stopped
    bool running = false;         // a run goes on now

    int64_t lastGoodTime = 0;  // 0: no good run known
    uint64_t lastGoodFiles = 0;
    uint64_t lastGoodBytes = 0;

    int64_t nextRun = 0;  // 0: nothing scheduled within a year

    SetState set = SetState::Unknown;
    int64_t setCheckedAt = 0;  // when the last run opened (and so checked) the set
    int64_t damagedSince = 0;
    std::string damage;  // the damage found

    std::vector<HealthMark> marks;  // in the order of HealthMark
    bool Healthy() const { return marks.empty(); }
};

JobHealth ComputeJobHealth(const JobHealthInput& input);

// One line for each of the health's marks, in the same order, e.g.
// "No good backup of 'Documents' since 12 December".
std::vector<std::string> HealthMessages(const JobHealth& health);
std::string HealthMessage(const JobHealth& health, HealthMark mark);

// "12 December", with the year added ("12 December 2025") when it is not the
// year of `now`; local time.
std::string DayMonthText(int64_t when, int64_t now);

// From the current job's schedule in `settings` (loaded): the slots are every
// day at its time, and a slot runs when the schedule makes it a full or an
// incremental day. `warnAfterDays` 0 or less leaves warnAfter 0.
ScheduleFacts ScheduleFactsOf(const SettingsFile& settings, int32_t warnAfterDays, int64_t now);

// Reads job `jobNumber` (named `jobName`) from the settings file and its
// status file from the job's backup directory. A status file that exists
// but cannot be read or holds no run, or a directory that cannot be
// reached, gives the mark StatusUnreadable with the reason.
JobHealth LoadJobHealth(int32_t jobNumber, const std::string& jobName, int64_t now);

// Seconds since 1970, UTC.
int64_t SecondsSinceEpoch();
