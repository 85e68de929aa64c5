// "keldra -J N --if-missed", the crontab's catch-up line: a slot the machine
// was off for is made up once; otherwise the check ends at once, quietly.
#include "tests/e2e/backup_job_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "app/missed_run.h"
#include "platform/file_system.h"
#include "platform/program_paths.h"

using namespace testing_support;

namespace {

// A full at 02:00 on Fridays and no other day: a made-up run on any other
// day runs only because it makes up the slot. 2026-02-27 is a Friday.
const char* const kFridaysOnly =
    "FullType=1\nFullWeekdays=16\nIncrementalType=1\nIncrementalWeekdays=16\nMakeBackupOfLastFull=0\n";
const std::string kMissedLine = "Job 'Daily': the run of 27 February 2026 02:00 was missed; running now";

class MissedRunTest : public BackupJobTest {
protected:
    // The catch-up check as cron starts it, at `now`.
    JobRun Check(const std::string& now) {
        runEnvironment["KELDRA_TEST_NOW"] = now;
        JobRun run = Run({"-J", "1", "--if-missed"});
        runEnvironment.erase("KELDRA_TEST_NOW");
        return run;
    }
    std::string SlotRecord() const { return ReadFile(home / "Job1.slot"); }
};

}  // namespace

TEST_F(MissedRunTest, AMissedSlotIsMadeUpOnceAndThenNothingIsDue) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kFridaysOnly);

    // The first check only starts the count: the job never ran under it.
    JobRun first = Check("2026-02-26 12:00");
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.messages.empty()) << first.Text();
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-20 02:00\n");
    EXPECT_FALSE(FileExists(home / "Keldra.log"));

    // Off over Friday, on again on Tuesday: one run, of the latest slot.
    const JobRun madeUp = Check("2026-03-03 09:00");
    EXPECT_EQ(madeUp.exitCode, 0);
    ASSERT_TRUE(madeUp.Has(kMissedLine)) << madeUp.Text();
    EXPECT_TRUE(madeUp.Has("Job 'Daily' finished")) << madeUp.Text();
    EXPECT_EQ(Set().size(), 1u);
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-27 02:00\n");

    // Every later check of that slot ends without a line or a run; so does
    // one a minute after the next slot, which its own line serves.
    WriteFile(source + "/b", "b");
    for (const char* now : {"2026-03-03 09:10", "2026-03-06 01:59", "2026-03-06 02:01"}) {
        const JobRun again = Check(now);
        EXPECT_EQ(again.exitCode, 0) << now;
        EXPECT_TRUE(again.messages.empty()) << now << "\n" << again.Text();
    }
    EXPECT_EQ(Set().size(), 1u);

    // Weeks away make one run, not one per missed Friday.
    const JobRun weeks = Check("2026-04-01 10:00");
    int missedLines = 0;
    for (const std::string& message : weeks.messages) missedLines += message.find("was missed") != std::string::npos;
    EXPECT_EQ(missedLines, 1) << weeks.Text();
    EXPECT_TRUE(weeks.Has("Job 'Daily': the run of 27 March 2026 02:00 was missed; running now")) << weeks.Text();
    EXPECT_EQ(Set().size(), 2u);
}

// The regular line's run records its slot: the catch-up then has nothing
// to do, at the real time as at any later time before the next slot.
TEST_F(MissedRunTest, ARunAtItsTimeLeavesNothingToMakeUp) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});  // every day
    ASSERT_TRUE(Run().Has("Job 'Daily' finished"));
    ASSERT_TRUE(FileExists(home / "Job1.slot"));
    const JobRun check = Run({"-J", "1", "--if-missed"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_TRUE(check.messages.empty()) << check.Text();
}

// A job that ran under an earlier version has no record: the start of its
// last run in the status file says whether the latest slot was served.
TEST_F(MissedRunTest, AJobWithoutARecordIsJudgedByItsLastRun) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kFridaysOnly);
    WriteFile(backup + "/Daily.status", "State=finished\nJob=Daily\nStarted=1\n");  // 1970
    EXPECT_TRUE(Check("2026-03-03 09:00").Has(kMissedLine));
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-27 02:00\n");

    // A last run after the slot served it: nothing runs, nothing is logged.
    std::remove((home / "Job1.slot").c_str());
    const JobRun served = Check("2026-03-03 09:10");
    EXPECT_EQ(served.exitCode, 0);
    EXPECT_TRUE(served.messages.empty()) << served.Text();
}

// While a run holds the job's lock the check ends quietly, and makes the
// slot up once the run is over.
TEST_F(MissedRunTest, ACheckWhileTheJobRunsIsQuiet) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kFridaysOnly);
    WriteFile(home / "Job1.slot", "Slot=2026-02-20 02:00\n");
    int error = 0;
    std::unique_ptr<platform::File> lock = platform::OpenFile(
        backup + "/Daily.lock", platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_TRUE(lock && lock->TryLock(true));
    const JobRun blocked = Check("2026-03-03 09:00");
    EXPECT_EQ(blocked.exitCode, 0);
    EXPECT_TRUE(blocked.messages.empty()) << blocked.Text();
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-20 02:00\n");

    lock.reset();
    EXPECT_TRUE(Check("2026-03-03 09:10").Has(kMissedLine));
}

// A job the settings do not have, a record cut by hand, an option without
// a job: nothing runs, and only bad usage says so.
TEST_F(MissedRunTest, NothingDueOrNoJobLogsNothing) {
    WriteSettings({SelectionOf(source)}, kFridaysOnly);
    const JobRun none = Run({"-J", "2", "--if-missed"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.messages.empty()) << none.Text();
    EXPECT_FALSE(FileExists(home / "Job2.slot"));

    // An unreadable record starts the count again rather than run.
    WriteFile(home / "Job1.slot", "Slot=garbage\n");
    EXPECT_TRUE(Check("2026-03-03 09:00").messages.empty());
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-27 02:00\n");

    EXPECT_EQ(Run({"--if-missed"}).exitCode, 2);
    EXPECT_FALSE(FileExists(home / "Keldra.log"));
}

// The race the lock settles: a check found the slot due, but before the
// made-up run held the job's lock another run served the slot. The made-up
// run must then end, or the slot would be served twice.
TEST_F(MissedRunTest, AMadeUpRunEndsWhenAnotherRunServedItsSlotMeanwhile) {
    WriteSettings({SelectionOf(source)}, kFridaysOnly);
    WriteFile(home / "Job1.slot", "Slot=2026-02-20 02:00\n");
    setenv("KELDRA_HOME", home.path().c_str(), 1);
    // In this process the settings file has the test program's name.
    WriteFile(platform::SettingsPath(), ReadFile(home / "keldra.ini"));
    platform::SystemTime now;
    ASSERT_TRUE(ParseSlotText("2026-03-03 09:00", now));
    MissedRun missed;
    ASSERT_TRUE(FindMissedRun("1", now, missed));
    EXPECT_EQ(SlotText(missed.slot.when), "2026-02-27 02:00");
    EXPECT_EQ(missed.kind, BACKUP_FULL);
    const auto hook = SlotRecordingHook("1", JobSchedule{}, &missed);

    WriteFile(home / "Job1.slot", "Slot=2026-03-02 02:00\n");  // served meanwhile
    EXPECT_FALSE(hook(BACKUP_FULL));
    EXPECT_EQ(SlotRecord(), "Slot=2026-03-02 02:00\n");

    WriteFile(home / "Job1.slot", "Slot=2026-02-20 02:00\n");
    EXPECT_TRUE(hook(BACKUP_FULL));
    EXPECT_EQ(SlotRecord(), "Slot=2026-02-27 02:00\n");
    unsetenv("KELDRA_HOME");
}
