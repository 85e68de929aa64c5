// What a run tells of itself: its exit status, its status file (what it
// left out, why it failed, the last good run) and keldra-tool status.
#include <filesystem>

#include "engine/backup/run_status.h"
#include "platform/file_system.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// Runs the real keldra on job 1, 'Daily', and checks what it leaves behind: the exit code, the
// parsed Daily.status file, the log and the report of keldra-tool status. Each test writes source
// files and settings first, then runs the job and reads the results. The steps within a test build
// on each other, because the status file in the backup directory carries the last good run from
// one run to the next. Reordering the runs therefore changes what later checks expect.
class RunOutcomeTest : public BackupJobTest {
protected:
    // A missing or unreadable file marks the test as failed but does not end it, since ASSERT
    // macros cannot be used in a function that returns a value. The caller then goes on with a
    // default RunStatus, so later mismatches may only follow from this one.
    RunStatus Status() const {
        RunStatus status;
        const std::string path = backup + "/Daily.status";
        EXPECT_TRUE(FileExists(path) && ParseRunStatus(ReadFile(path), status));
        return status;
    }
    ProcessResult ToolStatus(const std::vector<std::string>& args = {}) const {
        std::vector<std::string> words = {"status"};
        words.insert(words.end(), args.begin(), args.end());
        return RunInHome(KELDRA_TOOL_BINARY, words);
    }
};

// A selection naming nothing is left out: exit 3, counted and named in the
// status, the run not good; the last good run stays until one is good again.
TEST_F(RunOutcomeTest, ARunThatLeavesOutASelectionExits3AndKeepsTheLastGoodRun) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});
    const JobRun good = Run();
    ASSERT_EQ(good.exitCode, 0) << good.Text();
    // Kept as the baseline: the two later runs are not good, so both must still report this run's
    // time as the last good one.
    const RunStatus first = Status();
    EXPECT_EQ(first.state, kRunFinished);
    EXPECT_EQ(first.LeftOut(), 0u);
    EXPECT_EQ(first.lastGoodTime, first.updated);
    EXPECT_EQ(first.lastGoodFiles, 1u);

    const std::string missing = source + "/missing";
    // One good selection, one whose path does not exist and one that cannot be parsed, so two are
    // left out. The third has no usable path to show, which is why the status names it by its
    // position.
    WriteSettings({SelectionOf(source), SelectionOf(missing), "no comma"});
    const JobRun partial = Run();
    EXPECT_EQ(partial.exitCode, 3) << partial.Text();
    EXPECT_TRUE(partial.Has("Job 'Daily' finished")) << partial.Text();
    EXPECT_TRUE(partial.HasPrefix("Left out 2 items it was asked to back up: ")) << partial.Text();
    const RunStatus second = Status();
    EXPECT_EQ(second.state, kRunFinished);
    EXPECT_EQ(second.leftOutSelections, 2u);
    // The file was stored by the first run and has not changed, so it counts as unchanged although
    // the run as a whole is not good.
    EXPECT_EQ(second.filesUnchanged, 1u);
    EXPECT_NE(second.leftOutText.find(Stored(missing) + " (2, No such file or directory)"), std::string::npos)
        << second.leftOutText;
    EXPECT_NE(second.leftOutText.find("selection 3 (it has no comma between drive and path)"), std::string::npos)
        << second.leftOutText;
    EXPECT_EQ(second.lastGoodTime, first.updated);
    EXPECT_EQ(second.lastGoodFiles, 1u);

    // A failure carries its reason, and the last good run on.
    runEnvironment["KELDRA_TEST_ENOSPC_AT_WRITE"] = "1";
    // File a is already in the set, so b gives this run something to store. The settings still
    // hold the two bad selections, yet the exit code is 1 and not 3: a failure outranks items left
    // out.
    WriteFile(source + "/b", "b");
    const JobRun failed = Run();
    EXPECT_EQ(failed.exitCode, 1) << failed.Text();
    const RunStatus third = Status();
    EXPECT_EQ(third.state, kRunFailed);
    EXPECT_FALSE(third.reason.empty());
    EXPECT_EQ(third.lastGoodTime, first.updated);
}

TEST_F(RunOutcomeTest, AJobThatCannotStartSaysSoOnStandardError) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});
    const ProcessResult unknown = RunInHome(KeldraBinary(), {"-J", "2"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "There is no job 2\n");
    EXPECT_NE(LogText().find("Job number is invalid"), std::string::npos);

    // The test plays the running job by holding the lock itself. No run of job 1 has come before,
    // so the open has to be able to create the file.
    int error = 0;
    std::unique_ptr<platform::File> lock = platform::OpenFile(
        backup + "/Daily.lock", platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_TRUE(lock && lock->TryLock(true));
    const ProcessResult busy = RunInHome(KeldraBinary(), {"-J", "1"});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.err, "Job 'Daily' is already running\n");
    EXPECT_NE(LogText().find("Job 'Daily' is already running"), std::string::npos);
    // Not a terminal: no summary line.
    lock.reset();
    // The same command now succeeds, so the refused start left nothing behind that blocks the job.
    const ProcessResult done = RunInHome(KeldraBinary(), {"-J", "1"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.out + done.err, "");
}

TEST_F(RunOutcomeTest, ToolStatusExitsZeroOnlyWhenEveryJobShownIsHealthy) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});
    ProcessResult never = ToolStatus();
    EXPECT_EQ(never.exitCode, 1) << never.out << never.err;
    EXPECT_NE(never.out.find("Job 1 'Daily': not healthy\n  Job 'Daily' has never run\n"), std::string::npos)
        << never.out;

    ASSERT_EQ(Run().exitCode, 0);
    // The same job asked for in three ways: no argument, its number, and its name in another case.
    // Only the first element spells out its type, which is what lets the compiler deduce the type
    // of the list.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1"}, {"daily"}}) {
        const ProcessResult healthy = ToolStatus(args);
        EXPECT_EQ(healthy.exitCode, 0) << healthy.out << healthy.err;
        // rfind with position 0 matches only at the very start, so nothing may be printed before
        // the job's line.
        EXPECT_EQ(healthy.out.rfind("Job 1 'Daily': healthy\n  Last run: finished ", 0), 0u) << healthy.out;
        EXPECT_NE(healthy.out.find("stored 1 file, 1 bytes, left out 0\n  Last good run: "), std::string::npos)
            << healthy.out;
        EXPECT_NE(healthy.out.find("\n  Next run: "), std::string::npos) << healthy.out;
        EXPECT_NE(healthy.out.find("\n  Backup set: sound as of "), std::string::npos) << healthy.out;
    }

    WriteSettings({SelectionOf(source + "/missing")});
    ASSERT_EQ(Run().exitCode, 3);
    const ProcessResult unhealthy = ToolStatus();
    EXPECT_EQ(unhealthy.exitCode, 1) << unhealthy.out << unhealthy.err;
    EXPECT_NE(unhealthy.out.find("Job 1 'Daily': not healthy\n  The last run of 'Daily' left out 1 item: " +
                                 Stored(source + "/missing") + " (2, No such file or directory)\n"),
              std::string::npos)
        << unhealthy.out;

    // A backup directory on a share that does not answer: nothing is known,
    // and that is said, not "never ran".
    WriteFile(home / "keldra.ini", "[Jobs]\n1=Daily\n[Job1]\nDirectory=\\\\127.0.0.1\\BACKUP\\Daily\n"
                                   "[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n[Job1Selections]\n1=" +
                                       SelectionOf(source) + "\n");
    // The share is on the loopback address at port 1, so this failure needs no network.
    const ProcessResult unreachable = RunInHome(KELDRA_TOOL_BINARY, {"status"}, {{"KELDRA_SMB_PORT", "1"}});
    EXPECT_EQ(unreachable.exitCode, 1) << unreachable.out << unreachable.err;
    EXPECT_NE(unreachable.out.find("Job 1 'Daily': not healthy\n  The backup directory of 'Daily' cannot be read: "),
              std::string::npos)
        << unreachable.out;
    EXPECT_EQ(unreachable.out.find("never run"), std::string::npos) << unreachable.out;

    // A status file with nothing a run writes in it is damage, not "never ran".
    WriteSettings({SelectionOf(source)});
    WriteFile(backup + "/Daily.status", "\x7f\x7f\x7f garbled\n");
    const ProcessResult garbled = ToolStatus();
    EXPECT_EQ(garbled.exitCode, 1) << garbled.out << garbled.err;
    EXPECT_NE(garbled.out.find("The backup directory of 'Daily' cannot be read: its status file holds no run\n"),
              std::string::npos)
        << garbled.out;

    // An unknown name, two jobs and an unknown option are errors in the call. The garbled status
    // file is still in place and would give exit 1, so exit 2 shows that the arguments are judged
    // before the job's health.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"Weekly"}, {"1", "2"}, {"--all"}}) {
        const ProcessResult bad = ToolStatus(args);
        EXPECT_EQ(bad.exitCode, 2) << bad.out << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

}  // namespace
