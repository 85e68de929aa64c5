/*
 * Turns what a job's last run left in its status file, together with the job's schedule, into
 * warning marks and the sentences that show them. LoadJobHealth gathers the input: schedule and
 * directory from the settings, then the status file, then whether the run's process still exists.
 * ComputeJobHealth works on that input alone, without clock or disk; its helpers fill one
 * JobHealth in steps, and later steps read what earlier ones set. HealthMessage words a mark from
 * the finished JobHealth. Times are kept as Unix seconds in UTC, and local time serves for
 * calendar days and slots.
 */
#include "engine/backup/job_health.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "config/settings_file.h"
#include "engine/set/backup_set_names.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "platform/system_error.h"

namespace {

constexpr int64_t kDay = 86400;
// A FileTime counts steps of 100 nanoseconds, so ten million of them make a second.
constexpr platform::FileTime kFileTimeSecond = 10000000ULL;
constexpr platform::FileTime kFileTimeDay = kDay * kFileTimeSecond;
// A monthly slot on day 31 runs in 7 months of 12: a year and a little
// more holds at least two of its slots.
constexpr int kDaysScanned = 400;

platform::SystemTime LocalTimeOf(int64_t when) {
    return platform::SystemTimeFromFileTime(platform::UtcFileTimeToLocal(platform::FileTimeFromUnix(when, 0)));
}

int64_t UnixOfLocal(platform::FileTime local) {
    int64_t seconds = 0, nanoseconds = 0;
    platform::UnixFromFileTime(platform::LocalFileTimeToUtc(local), seconds, nanoseconds);
    return seconds;
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

std::string ItemsText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items");
}

// The carried values win when there are any. Otherwise a last run that was itself good supplies
// them, with its last update taken as the time of the backup.
void AddLastGood(const RunStatus& s, JobHealth& h) {
    h.lastGoodTime = s.lastGoodTime;
    h.lastGoodFiles = s.lastGoodFiles;
    h.lastGoodBytes = s.lastGoodBytes;
    // A status written before runs carried their last good one.
    if (h.lastGoodTime == 0 && IsGoodRun(s)) {
        h.lastGoodTime = s.updated;
        h.lastGoodFiles = s.filesStored;
        h.lastGoodBytes = s.bytesStored;
    }
}

// Reads h.lastState, not s.state: ComputeJobHealth has by then turned a run whose process died
// into a failed one, and such a run must not vouch for the set.
void AddSetState(const RunStatus& s, JobHealth& h) {
    // Damage is looked at before the state, because a run that failed on account of the damage
    // still tells something certain about the set.
    if (s.damagedSince != 0) {
        h.set = SetState::Damaged;
        h.damagedSince = s.damagedSince;
        h.damage = s.reason;
        h.setCheckedAt = s.started;
    } else if (h.lastState != kRunFailed) {
        // A run opens the set (playing back and checking its journals and
        // catalog) before it stores anything.
        h.set = SetState::Sound;
        h.setCheckedAt = s.started;
    }
    // A failed run that did not find damage may not have reached the set.
}

// Runs after AddLastGood and AddSetState, whose results it tests. The pushes follow the order of
// HealthMark, which the marks list promises its readers.
void AddMarks(const JobHealthInput& input, JobHealth& h) {
    if (h.lastState == kRunFailed) h.marks.push_back(HealthMark::LastRunFailed);
    if (h.lastState == kRunFinished && h.lastLeftOut > 0) h.marks.push_back(HealthMark::LeftItemsOut);
    if (h.set == SetState::Damaged) h.marks.push_back(HealthMark::SetDamaged);
    const ScheduleFacts& schedule = input.schedule;
    // The job's own limit wins, then the longest gap plus a day of grace: a daily job has 86400 +
    // 86400 = 172800 seconds, so it is marked once its last good run is more than two days old. 0
    // means no limit is known, and age alone then gives no mark.
    const int64_t warnAfter = schedule.warnAfter > 0 ? schedule.warnAfter
                              : schedule.interval > 0 ? schedule.interval + kDay
                                                      : 0;
    // Without a good run there is no age to measure, so the mark is set at once, except while a
    // run is going on that may yet become the first good one.
    if (h.lastGoodTime != 0 ? warnAfter > 0 && input.now - h.lastGoodTime > warnAfter : !h.running)
        h.marks.push_back(HealthMark::NoGoodBackupSince);
}

}  // namespace

JobHealth ComputeJobHealth(const JobHealthInput& input) {
    JobHealth h;
    h.jobName = input.jobName;
    h.computedAt = input.now;
    // Set before the early returns, so that a job that never ran or cannot be read still shows its
    // next run.
    h.nextRun = input.schedule.nextRun;
    // Tested before statusFound, which is false for an unreadable file too: the other way round,
    // such a job would be reported as one that never ran.
    if (!input.statusProblem.empty()) {
        h.statusProblem = input.statusProblem;
        h.marks.push_back(HealthMark::StatusUnreadable);
        return h;
    }
    if (!input.statusFound) {
        h.marks.push_back(HealthMark::NeverRan);
        return h;
    }
    const RunStatus& s = input.status;
    h.ran = true;
    h.lastState = s.state;
    h.lastStarted = s.started;
    h.lastEnded = s.updated;
    h.lastFilesStored = s.filesStored;
    h.lastBytesStored = s.bytesStored;
    h.lastLeftOut = s.LeftOut();
    h.lastLeftOutText = s.leftOutText;
    h.lastReason = s.reason;
    h.running = s.state == kRunRunning && input.runAlive;
    // A process that died could not write its end, so the file still says "running". The state is
    // corrected here, before AddSetState and AddMarks read it; a reason the run did write is kept.
    if (s.state == kRunRunning && !input.runAlive) {
        h.lastState = kRunFailed;
        if (h.lastReason.empty()) h.lastReason = "the run ended before it finished (its process is gone)";
    }
    AddLastGood(s, h);
    AddSetState(s, h);
    AddMarks(input, h);
    return h;
}

std::string DayMonthText(int64_t when, int64_t now) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    const platform::SystemTime date = LocalTimeOf(when);
    // Month 1 gives 12 % 12 = 0, January, and 12 gives 23 % 12 = 11, December. The remainder also
    // keeps a month of 0 inside the table.
    std::string text = std::to_string(date.day) + " " + kMonths[(date.month + 11) % 12];
    if (date.year != LocalTimeOf(now).year) text += " " + std::to_string(date.year);
    return text;
}

// Does not check that the mark is in h.marks; the caller passes marks taken from there, so that
// the fields each sentence uses are filled.
std::string HealthMessage(const JobHealth& h, HealthMark mark) {
    const std::string job = Quoted(h.jobName);
    switch (mark) {
        case HealthMark::StatusUnreadable:
            return "The backup directory of " + job + " cannot be read: " + h.statusProblem;
        case HealthMark::NeverRan: return "Job " + job + " has never run";
        case HealthMark::LastRunFailed:
            return "The last run of " + job + " failed" + (h.lastReason.empty() ? "" : ": " + h.lastReason);
        case HealthMark::LeftItemsOut:
            return "The last run of " + job + " left out " + ItemsText(h.lastLeftOut) +
                   (h.lastLeftOutText.empty() ? "" : ": " + h.lastLeftOutText);
        case HealthMark::SetDamaged:
            return "The backup set of " + job + " is damaged (found on " + DayMonthText(h.damagedSince, h.computedAt) +
                   ")";
        case HealthMark::NoGoodBackupSince:
            if (h.lastGoodTime == 0) return "No good backup of " + job + " yet";
            return "No good backup of " + job + " since " + DayMonthText(h.lastGoodTime, h.computedAt);
    }
    return {};
}

std::vector<std::string> HealthMessages(const JobHealth& h) {
    std::vector<std::string> lines;
    for (HealthMark mark : h.marks) lines.push_back(HealthMessage(h, mark));
    return lines;
}

// Walks the local calendar from today, asks the schedule about each day, and notes the first slot
// still to come and the longest gap between running days. If a job runs Monday to Friday, the
// weekend sets the interval: 3 days, or 259200 seconds.
ScheduleFacts ScheduleFactsOf(const SettingsFile& settings, int32_t warnAfterDays, int64_t now) {
    ScheduleFacts facts;
    if (warnAfterDays > 0) facts.warnAfter = static_cast<int64_t>(warnAfterDays) * kDay;
    platform::SystemTime midnight = LocalTimeOf(now);
    midnight.hour = midnight.minute = midnight.second = midnight.milliseconds = 0;
    platform::FileTime today = 0;
    // Without a valid midnight no day can be counted: nextRun and interval stay 0, and an explicit
    // warnAfter still holds.
    if (!platform::FileTimeFromSystemTime(midnight, today)) return facts;
    // Keeps the slot within its own day, from 0 to 86399 seconds after midnight, whatever the
    // settings file holds.
    const int64_t time = std::clamp<int64_t>(settings.schedule.time, 0, kDay - 1);
    int previousDay = -1;
    for (int day = 0; day < kDaysScanned; ++day) {
        // Days are added in local time and converted to UTC only with the slot's time included, so
        // each step is one calendar day even when the clocks change in between.
        const platform::FileTime local = today + static_cast<platform::FileTime>(day) * kFileTimeDay;
        if (settings.DecideBackupKind(platform::SystemTimeFromFileTime(local)) == BACKUP_NONE) continue;
        const int64_t slot = UnixOfLocal(local + static_cast<platform::FileTime>(time) * kFileTimeSecond);
        // Days come in ascending order, so the first slot later than now is the next one. Today's
        // slot, if already past, is no next run but still counts for the interval.
        if (facts.nextRun == 0 && slot > now) facts.nextRun = slot;
        // Needs two running days: with just one in the scan the interval stays 0, unknown.
        if (previousDay >= 0) facts.interval = std::max<int64_t>(facts.interval, (day - previousDay) * kDay);
        previousDay = day;
    }
    return facts;
}

JobHealth LoadJobHealth(int32_t jobNumber, const std::string& jobName, int64_t now) {
    JobHealthInput input;
    input.jobName = jobName;
    input.now = now;
    std::string directory;
    try {
        SettingsFile settings;  // no log: the schedule's "days until" lines are not wanted here
        // Set before the calls below, which work on the current job.
        settings.currentJobNumber = jobNumber;
        settings.LoadSchedule();
        const std::string warnAfter = platform::GetProfileString(
            settings.SettingsPath(), "Job" + std::to_string(jobNumber), "WarnAfterDays", "");
        input.schedule = ScheduleFactsOf(settings, LeadingNumber(warnAfter), now);
        directory = settings.BackupDirectoryOfCurrentJob();
    } catch (const std::exception&) {
        // A run-as password the key cannot decode: the schedule stays unknown.
        directory = platform::GetProfileString(platform::SettingsPath(), "Job" + std::to_string(jobNumber),
                                               "Directory", "");
        // A job with no directory of its own in the settings keeps its backups in the program
        // directory.
        if (directory.empty()) directory = platform::ProgramDirectory();
    }
    std::string text;
    const int readError = platform::ReadWholeFile(StatusPathOf(directory, jobName), text);
    // False both for a file that could not be read and for one that holds no run; readError tells
    // the two apart below.
    input.statusFound = readError == 0 && ParseRunStatus(text, input.status);
    // No such file (or directory): the job has not run into it yet. One that
    // is there but says nothing is damage, not a job that never ran.
    if (readError != 0 && readError != ENOENT && readError != ENOTDIR)
        input.statusProblem = platform::ErrorMessage(static_cast<uint32_t>(readError));
    else if (readError == 0 && !input.statusFound)
        input.statusProblem = "its status file holds no run";
    // The process is looked up only while the status says "running": after a finished run its pid
    // may belong to an unrelated process.
    input.runAlive = input.statusFound && input.status.state == kRunRunning &&
                     platform::ProcessExists(input.status.pid);
    return ComputeJobHealth(input);
}

int64_t SecondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
