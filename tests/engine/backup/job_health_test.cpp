// A job's health from its status file and schedule: the marks of each kind
// of last run, the exact texts, and the schedule's next slot and interval.
#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "engine/backup/job_health.h"
#include "platform/local_time.h"

namespace {

// Builds run statuses by hand, computes a job's health from them at a fixed time and checks the
// marks, the state of the set and the messages shown to the user. The table of cases serves two
// tests: one compares marks, the other looks cases up by name and compares texts. The remaining
// tests check the age at which a missing good run is reported, the facts drawn from a schedule,
// and that a status survives being formatted and parsed again.
constexpr int64_t kDay = 86400;
// 12 December 2026, 12:00 UTC: the 12th in every time zone within 11 hours.
constexpr int64_t kDecember12 = 1797076800;

// A run of one minute that ended at the given time. The time of the last good run stays unset, so
// a case that needs an earlier good run must set it itself.
RunStatus Status(const char* state, int64_t ended) {
    RunStatus s;
    s.state = state;
    s.job = "Documents";
    s.started = ended - 60;
    s.updated = ended;
    s.filesStored = 5;
    s.bytesStored = 5000;
    return s;
}

// The status is only meaningful when found is true. When it is false, the problem text tells a job
// that never ran (empty) from one whose status could not be read.
struct HealthCase {
    const char* name;
    bool found;
    RunStatus status;
    bool alive;
    std::vector<HealthMark> marks;
    SetState set;
    // Kept last with a default, so that the cases without a read problem can leave it out.
    const char* problem = "";  // the status file cannot be read
};

std::vector<HealthCase> Cases() {
    // Must be the same moment as the one InputOf passes as now, or the ages below no longer fit
    // the expected marks.
    const int64_t now = kDecember12 + 3 * kDay;
    const int64_t recent = now - 3600;
    RunStatus good = Status(kRunFinished, recent);
    RunStatus stopped = Status(kRunStopped, recent);
    stopped.reason = "stopped by the user";
    // The last good run is 25 hours old at now, a little over the one-day interval, and still no
    // age mark is expected. The old run below, at 72 hours, does get one.
    stopped.lastGoodTime = recent - kDay;
    RunStatus failed = Status(kRunFailed, recent);
    failed.reason = "the disk of the backup set is full";
    failed.lastGoodTime = recent - kDay;
    RunStatus damaged = Status(kRunFailed, recent);
    damaged.reason = "The catalog Documents.cat is damaged";
    damaged.damagedSince = recent - kDay;
    damaged.lastGoodTime = recent - kDay;
    RunStatus leftOut = Status(kRunFinished, recent);
    // The run finished, but an item left out keeps it from counting as a good run, so the earlier
    // good run is given separately.
    AddLeftOut(leftOut, LeftOutKind::File, "C:\\home\\a.txt");
    leftOut.lastGoodTime = recent - kDay;
    RunStatus old = Status(kRunFinished, kDecember12);  // a day's interval, three days ago
    // No earlier good run is set, so the failure brings a second mark for the missing good backup.
    RunStatus firstFailed = Status(kRunFailed, recent);
    firstFailed.reason = "too many open files";
    // Used twice below: with a live process it is a run in progress and gets no mark, without one
    // it counts as failed.
    RunStatus running = Status(kRunRunning, recent);
    running.lastGoodTime = recent - kDay;
    RunStatus firstRunning = Status(kRunRunning, recent);
    using M = HealthMark;
    // The marks are compared as vectors, so their order counts: the failed run comes before the
    // damage or the missing good backup.
    return {
        {"finished", true, good, false, {}, SetState::Sound},
        {"stopped by the user", true, stopped, false, {}, SetState::Sound},
        {"failed", true, failed, false, {M::LastRunFailed}, SetState::Unknown},
        {"damaged", true, damaged, false, {M::LastRunFailed, M::SetDamaged}, SetState::Damaged},
        {"left out", true, leftOut, false, {M::LeftItemsOut}, SetState::Sound},
        {"never ran", false, RunStatus{}, false, {M::NeverRan}, SetState::Unknown},
        {"old good run", true, old, false, {M::NoGoodBackupSince}, SetState::Sound},
        {"first run failed", true, firstFailed, false, {M::LastRunFailed, M::NoGoodBackupSince}, SetState::Unknown},
        {"running", true, running, true, {}, SetState::Sound},
        {"first run running", true, firstRunning, true, {}, SetState::Sound},
        {"killed while running", true, running, false, {M::LastRunFailed}, SetState::Unknown},
        {"status unreadable", false, RunStatus{}, false, {M::StatusUnreadable}, SetState::Unknown,
         "Connection refused"},
    };
}

JobHealthInput InputOf(const HealthCase& c) {
    JobHealthInput input;
    input.jobName = "Documents";
    input.statusFound = c.found;
    input.status = c.status;
    input.runAlive = c.alive;
    input.statusProblem = c.problem;
    input.schedule.interval = kDay;
    // Equal to now on purpose of the check: the slot must come through to the health unchanged.
    input.schedule.nextRun = kDecember12 + 3 * kDay;
    input.now = kDecember12 + 3 * kDay;
    return input;
}

TEST(JobHealth, EachKindOfLastRunGivesItsMarks) {
    for (const HealthCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const JobHealth health = ComputeJobHealth(InputOf(c));
        EXPECT_EQ(health.marks, c.marks);
        EXPECT_EQ(health.set, c.set);
        EXPECT_EQ(health.Healthy(), c.marks.empty());
        EXPECT_EQ(health.nextRun, kDecember12 + 3 * kDay);
    }
}

TEST(JobHealth, SaysWhatIsWrongInTheUsersWords) {
    const std::vector<HealthCase> cases = Cases();
    // Finds a case by its exact name in Cases(); a name that is not there gives an empty list.
    const auto messages = [&](const char* name) {
        for (const HealthCase& c : cases)
            if (std::string(c.name) == name) return HealthMessages(ComputeJobHealth(InputOf(c)));
        return std::vector<std::string>{};
    };
    // The year is left out because now is 15 December of the same year.
    EXPECT_EQ(messages("old good run"), std::vector<std::string>{"No good backup of 'Documents' since 12 December"});
    EXPECT_EQ(messages("failed"),
              std::vector<std::string>{"The last run of 'Documents' failed: the disk of the backup set is full"});
    EXPECT_EQ(messages("left out"),
              std::vector<std::string>{"The last run of 'Documents' left out 1 item: C:\\home\\a.txt"});
    EXPECT_EQ(messages("never ran"), std::vector<std::string>{"Job 'Documents' has never run"});
    EXPECT_EQ(messages("status unreadable"),
              std::vector<std::string>{"The backup directory of 'Documents' cannot be read: Connection refused"});
    // This status holds no reason of its own, so the explanation must come from the health code,
    // which sees a running state without a live process.
    EXPECT_EQ(messages("killed while running")[0],
              "The last run of 'Documents' failed: the run ended before it finished (its process is gone)");
    // Messages follow the order of the marks: the failure is first and the missing good backup
    // second. With no good run on record there is no date to name.
    EXPECT_EQ(messages("first run failed")[1], "No good backup of 'Documents' yet");
    // Thirty days later it is 11 January 2027, another year than the date's own, so the year is
    // added.
    EXPECT_EQ(DayMonthText(kDecember12, kDecember12 + 30 * kDay), "12 December 2026");
}

TEST(JobHealth, TheLastGoodRunAndTheWarningAge) {
    JobHealthInput input;
    input.jobName = "Documents";
    input.statusFound = true;
    input.status = Status(kRunFinished, kDecember12);
    input.now = kDecember12 + 5 * kDay;
    // A status of before the LastGood keys: a good run is its own last good one.
    JobHealth health = ComputeJobHealth(input);
    EXPECT_EQ(health.lastGoodTime, kDecember12);
    EXPECT_EQ(health.lastGoodBytes, 5000u);
    EXPECT_TRUE(health.Healthy()) << "no schedule known: no age to warn at";
    input.schedule.interval = 7 * kDay;  // weekly: five days is within it
    EXPECT_TRUE(ComputeJobHealth(input).Healthy());
    // The good run is five days old: under the weekly interval but over these four days, so the
    // mark appears although the schedule alone would not give it.
    input.schedule.warnAfter = 4 * kDay;  // the user's own threshold wins
    EXPECT_EQ(ComputeJobHealth(input).marks, std::vector<HealthMark>{HealthMark::NoGoodBackupSince});
}

TEST(JobHealth, ScheduleGivesTheNextSlotAndTheLongestGap) {
    SettingsFile settings;
    const int64_t now = kDecember12;
    settings.schedule = JobSchedule{};  // full on Fridays, incremental on the other days, at 02:00
    // The second argument is the warning age in days. Zero gives a warnAfter of 0, and 3 further
    // down gives three days in seconds.
    ScheduleFacts facts = ScheduleFactsOf(settings, 0, now);
    EXPECT_EQ(facts.interval, kDay);
    EXPECT_GT(facts.nextRun, now);
    EXPECT_LE(facts.nextRun, now + kDay + 3600);  // a change of daylight saving time may fall between
    // The slot is kept as UTC but the schedule means local time, so it is converted before the
    // clock is read: 02:00 is 2 * 3600 = 7200 seconds.
    const platform::SystemTime next = platform::SystemTimeFromFileTime(
        platform::UtcFileTimeToLocal(platform::FileTimeFromUnix(facts.nextRun, 0)));
    EXPECT_EQ(next.hour * 3600 + next.minute * 60 + next.second, 7200);
    EXPECT_EQ(facts.warnAfter, 0);

    settings.schedule.incrementalWeekdays = 0;  // Fridays alone
    facts = ScheduleFactsOf(settings, 3, now);
    EXPECT_EQ(facts.interval, 7 * kDay);
    EXPECT_EQ(facts.warnAfter, 3 * kDay);

    // Day 31 of the month: August to October is the longest gap.
    settings.schedule.fullType = settings.schedule.incrementalType = SCHEDULE_MONTHLY;
    // Both kinds fall on the same day, so that incrementals do not fill the gap between fulls.
    settings.schedule.fullDays = settings.schedule.incrementalDays = 31;
    // September has no day 31 and is skipped, so the gap is 30 + 31 = 61 days; January to March
    // gives only 59 or 60.
    EXPECT_EQ(ScheduleFactsOf(settings, 0, now).interval, 61 * kDay);
}

TEST(JobHealth, TheStatusFileCarriesWhatWasLeftOutAndTheLastGoodRun) {
    RunStatus s = Status(kRunFinished, kDecember12);
    AddLeftOut(s, LeftOutKind::File, "a");
    AddLeftOut(s, LeftOutKind::Directory, "b");
    AddLeftOut(s, LeftOutKind::Share, "c");
    AddLeftOut(s, LeftOutKind::Selection, "d");
    AddLeftOut(s, LeftOutKind::Changed, "e");
    s.lastGoodTime = kDecember12 - kDay;
    s.lastGoodFiles = 3;
    // Too large for 32 bits: a size cut to that width on the way through the file would come back
    // as 0.
    s.lastGoodBytes = 1ULL << 40;
    RunStatus back;
    ASSERT_TRUE(ParseRunStatus(FormatRunStatus(s), back));
    EXPECT_EQ(back.LeftOut(), 5u);
    EXPECT_EQ(back.leftOutShares, 1u);
    EXPECT_EQ(back.leftOutChanged, 1u);
    EXPECT_EQ(back.leftOutText, "a; b; c");  // the first few only
    EXPECT_EQ(back.lastGoodTime, kDecember12 - kDay);
    EXPECT_EQ(back.lastGoodBytes, 1ULL << 40);
    // The state is finished and an earlier good run is recorded, yet the items left out keep this
    // run itself from being good.
    EXPECT_FALSE(IsGoodRun(back));
}

}  // namespace
