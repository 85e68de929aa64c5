/*
 * Runs the cron scheduler against the real crontab, which the CrontabTest fixture saves and later
 * restores. Every test starts from a known table, then saves, updates, deletes or runs items
 * through SettingsFile or TaskSchedulerClient and reads the table back. WithoutItems cuts the
 * program's own lines from the result, so that the rest can be compared exactly with the table put
 * in. ExpectedLines builds the two lines that a save has to write for a job.
 */
#include <chrono>
#include <thread>

#include "config/cron_line.h"
#include "config/settings_file.h"
#include "config/task_scheduler_client.h"
#include "platform/crontab.h"
#include "platform/program_paths.h"
#include "tests/config/crontab_fixture.h"

using config_testing::CaptureLog;
using config_testing::CapturedLog;

namespace {

// Holds what a rewrite could easily lose: comments, an empty assignment, a quoted percent sign, a
// blank line and an @reboot entry. Item 99 has the program's own marker but another directory, so
// saving other jobs must leave it alone.
const std::string kForeignTable =
    "# m h  dom mon dow   command\n"
    "MAILTO=\"\"\n"
    "0 * * * * /usr/bin/true --foreign 'quoted %' # trailing comment\n"
    "\n"
    "# Keldra #99\n"
    "7 7 * * * cd '/elsewhere' && '/elsewhere/keldra' -J 99\n"
    "@reboot /usr/bin/true\n";

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The table without the marker and lines (the daily one, the catch-up one)
// of each of `jobs`.
std::string WithoutItems(const std::string& table, std::initializer_list<int> jobs) {
    std::string result = table;
    for (int job : jobs) {
        // The line break is part of the marker, so that job 1 does not match the marker of job 10.
        const std::string marker = "# Keldra #" + std::to_string(job) + "\n";
        const size_t at = result.find(marker);
        if (at == std::string::npos) continue;
        size_t end = at + marker.size();
        // Moves past the lines that end in this job's run option and stops at the first other one.
        // For job 1, a line ending in "-J 1 --if-missed" is taken and one ending in "-J 11" is
        // not.
        for (size_t lineEnd; (lineEnd = result.find('\n', end)) != std::string::npos; end = lineEnd + 1) {
            const std::string line = result.substr(end, lineEnd - end);
            const std::string run = " -J " + std::to_string(job);
            if (!EndsWith(line, run) && !EndsWith(line, run + " --if-missed")) break;
        }
        result.erase(at, end - at);
    }
    return result;
}

// The daily line of a job and its catch-up line, five minutes off the
// daily minute, every ten minutes.
std::string ExpectedLines(int minute, int hour, int job) {
    const std::string exe = platform::ExecutablePath();
    const std::string command = "cd " + ShellQuote(exe.substr(0, exe.rfind('/')), true) + " && KELDRA_HOME=" +
                                ShellQuote(platform::ProgramDirectory(), true) + " " + ShellQuote(exe, true) +
                                " -J " + std::to_string(job);
    // The catch-up minute is the last digit of the daily minute plus five: 30 gives 5-59/10 and 59
    // gives 4-59/10. The latter comes at 4, 14 and so on up to 54, and so misses minute 59.
    return std::to_string(minute) + " " + std::to_string(hour) + " * * * " + command + "\n" +
           std::to_string((minute + 5) % 10) + "-59/10 * * * * " + command + " --if-missed\n";
}

}  // namespace

TEST_F(CrontabTest, SaveKeepsForeignLinesAndWritesTheLinesOfEachJob) {
    SetCrontab(kForeignTable);
    // Asked before the first save, because a save starts a stopped daemon and logs that.
    const bool wasRunning = platform::CronDaemonRunning();

    SettingsFile settings;
    settings.SetLogFunction(CaptureLog);
    settings.jobs.Add(1, "One");
    settings.jobs.Add(2, "Two");
    settings.runAsUser = "ignored-by-cron";
    settings.currentJobNumber = 1;
    settings.Save(nullptr);
    settings.currentJobNumber = 2;
    // 86399 is 23:59:59 and has to come out as "59 23".
    settings.schedule.time = 86399;
    settings.Save(nullptr);
    // The second save of job 1 must replace its item. WithoutItems cuts only the first marker of a
    // job, so a leftover copy would break the comparison with kForeignTable.
    settings.currentJobNumber = 1;
    settings.schedule.time = 5400 + 59;  // seconds are dropped
    settings.Save(nullptr);

    const std::string table = Crontab();
    EXPECT_EQ(WithoutItems(table, {1, 2}), kForeignTable) << table;
    EXPECT_NE(table.find("# Keldra #1\n" + ExpectedLines(30, 1, 1)), std::string::npos) << table;
    EXPECT_NE(table.find("# Keldra #2\n" + ExpectedLines(59, 23, 2)), std::string::npos) << table;
    EXPECT_EQ(table.find("ignored-by-cron"), std::string::npos);

    const std::vector<std::string> started{"The scheduler has been started."};
    // Three saves log the start once, not three times: the later ones find the daemon running.
    EXPECT_EQ(CapturedLog(), wasRunning ? std::vector<std::string>{} : started);
    bool running = false;
    // Polls for about five seconds at most and leaves as soon as the daemon is seen.
    for (int i = 0; i < 50 && !(running = platform::CronDaemonRunning()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(running) << "the cron daemon runs after a save";
}

// Deleting a job's run takes its marker and line and nothing else, also when
// the line under the marker is someone else's.
TEST_F(CrontabTest, DeleteRemovesOnlyTheJobsOwnLines) {
    SetCrontab(kForeignTable + "# Keldra #5\n@daily /usr/bin/mine\n");
    SettingsFile settings;
    settings.SetLogFunction(CaptureLog);
    settings.jobs.Add(1, "One");
    settings.currentJobNumber = 1;
    settings.Save(nullptr);
    EXPECT_TRUE(SettingsFile::DeleteTask(CaptureLog, 1));
    EXPECT_TRUE(SettingsFile::DeleteTask(CaptureLog, 99));
    EXPECT_TRUE(SettingsFile::DeleteTask(CaptureLog, 5));
    EXPECT_TRUE(SettingsFile::DeleteTask(CaptureLog, 7));  // none: nothing to do
    // Marker 5 is gone, but the @daily line below it stays, since it does not run job 5. Item 99
    // goes although its command lies in another directory: the number decides.
    EXPECT_EQ(Crontab(), WithoutItems(kForeignTable, {99}) + "@daily /usr/bin/mine\n");
}

TEST_F(CrontabTest, AHandEditedLineBecomesDailyAgain) {
    const std::string edited = kForeignTable + "# Keldra #5\n15 3 * * 5 cd '/x' && '/x/keldra' -J 5\n";
    SetCrontab(edited);
    platform::SystemTime start{};
    start.hour = 4;
    start.minute = 45;
    ASSERT_TRUE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("Keldra #5", "/x/keldra", "/x",
                                                                    "-J 5", start, "", ""));
    const std::string table = Crontab();
    EXPECT_EQ(WithoutItems(table, {5}), kForeignTable);
    // The weekly "15 3 * * 5" has become "45 4 * * *" with the new start time.
    EXPECT_NE(table.find("# Keldra #5\n45 4 * * * cd '/x' && KELDRA_HOME="), std::string::npos) << table;
    // The line of an earlier version gets its catch-up line beside it.
    EXPECT_NE(table.find("\n0-59/10 * * * * cd '/x' && KELDRA_HOME="), std::string::npos) << table;
    EXPECT_NE(table.find("'/x/keldra' -J 5 --if-missed\n"), std::string::npos) << table;
}

TEST_F(CrontabTest, RunStartsTheSavedLineAtOnce) {
    SetCrontab(kForeignTable);
    // The quotes, spaces and percent sign have a meaning to the shell or to cron, so the script is
    // reached only if the saved line escapes them correctly.
    const std::string directory = home_->path() + "/dir with 'quote' and 100%";
    testing_support::MakeDirectories(directory);
    const std::string script = directory + "/program", marker = home_->path() + "/marker";
    WriteMarkerScript(script, marker);
    platform::SystemTime start{};
    ASSERT_TRUE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("Keldra #77", script, directory,
                                                                    "-J 77", start, "", ""));
    ASSERT_TRUE(TaskSchedulerClient(CaptureLog).RunTask("Keldra #77"));
    EXPECT_EQ(WaitForFile(marker, 10), directory + "|-J 77|" + home_->path() + "\n");

    // Leaves only the message of the failing run to compare.
    CapturedLog().clear();
    EXPECT_FALSE(TaskSchedulerClient(CaptureLog).RunTask("Keldra #78"));
    EXPECT_EQ(CapturedLog(),
              std::vector<std::string>{"Cannot open the scheduled run \"Keldra #78\" (2, No such file or directory)"});
    EXPECT_EQ(WithoutItems(Crontab(), {77}), kForeignTable);
}
