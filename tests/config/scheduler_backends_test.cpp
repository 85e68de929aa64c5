/*
 * Tests both scheduler backends without touching the user's crontab. The DirScheduler tests save
 * work items as files under a temporary ProgramHome and start some of them. The CronLine tests
 * only turn strings into other strings: a command into a line and back, and a table into one with
 * an item added, replaced or removed. The CronScheduler tests put a fake crontab script first on
 * PATH and look at what reaches it. Messages are collected in the shared CapturedLog, which is
 * cleared where a test compares its exact contents.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/cron_line.h"
#include "config/cron_scheduler.h"
#include "config/dir_scheduler.h"
#include "config/settings_file.h"
#include "config/task_scheduler_client.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"
#include "tests/config/settings_test_support.h"

using config_testing::CaptureLog;
using config_testing::CapturedLog;
using config_testing::ProgramHome;

namespace {

// The default "<absent>" tells a missing key from one that is stored with an empty value.
std::string ItemValue(const ProgramHome& home, const std::string& item, const std::string& section,
                      const std::string& key) {
    return platform::GetProfileString(DirWorkItemPath(home.TaskDirectory(), item), section, key,
                                      "<absent>");
}

// Waits up to 10 seconds for a file with contents to appear.
std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (testing_support::FileExists(path)) {
            const std::string text = testing_support::ReadFile(path);
            if (!text.empty()) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

}  // namespace

TEST(DirScheduler, SaveCreatesAndUpdatesTheCurrentJobsWorkItem) {
    ProgramHome home;
    SettingsFile settings;
    settings.SetLogFunction(CaptureLog);
    settings.jobs.Add(1, "One");
    settings.jobs.Add(3, "Three");
    // Only the current job gets a work item; job 1 is in the list but must not have a file after
    // the save.
    settings.currentJobNumber = 3;
    settings.runAsUser = "backup";
    settings.runAsPassword = "secret";
    settings.schedule.time = 86399;
    settings.Save(nullptr);

    const std::string executable = platform::ExecutablePath();
    EXPECT_EQ(ItemValue(home, "Keldra #3", "WorkItem", "ApplicationName"), executable);
    EXPECT_EQ(ItemValue(home, "Keldra #3", "WorkItem", "WorkingDirectory"),
              executable.substr(0, executable.rfind('/')));
    EXPECT_EQ(ItemValue(home, "Keldra #3", "WorkItem", "Parameters"), "-J 3");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "WorkItem", "AccountName"), "backup");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "StartHour"), "23");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "StartMinute"), "59");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "Type"), "1");
    EXPECT_FALSE(testing_support::FileExists(DirWorkItemPath(home.TaskDirectory(), "Keldra #1")));
    // Searches the whole file, so the password is found under whatever key it might be written.
    const std::string itemText =
        testing_support::ReadFile(DirWorkItemPath(home.TaskDirectory(), "Keldra #3"));
    EXPECT_EQ(itemText.find("secret"), std::string::npos) << "no password in clear";

    // A hand edit to weekly on Sundays with an end date is undone at the next save.
    const std::string item = DirWorkItemPath(home.TaskDirectory(), "Keldra #3");
    platform::WriteProfileString(item, "Trigger0", "Type", "2");
    platform::WriteProfileString(item, "Trigger0", "Weekdays", "1");
    platform::WriteProfileString(item, "Trigger0", "DaysInterval", "0");
    platform::WriteProfileString(item, "Trigger0", "EndYear", "2031");
    // 7200 seconds are 02:00, stored as "2" and "0" without leading zeros.
    settings.schedule.time = 7200;
    settings.Save(nullptr);
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "Type"), "1");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "DaysInterval"), "1");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "StartHour"), "2");
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "StartMinute"), "0");
    // The end year entered by hand is still there after the save, while the type and the interval
    // are back to daily.
    EXPECT_EQ(ItemValue(home, "Keldra #3", "Trigger0", "EndYear"), "2031");
    // The streamed text is evaluated only when the check fails, and then the log has a first entry
    // to index.
    EXPECT_TRUE(CapturedLog().empty()) << CapturedLog()[0];
}

TEST(DirScheduler, RunStartsTheProgramDetachedInItsDirectory) {
    ProgramHome home;
    // The space in the name shows that the program is started by its whole path and not split into
    // words.
    const std::string script = home.path() + "/fake program";
    const std::string marker = home.path() + "/marker";
    testing_support::WriteFile(script, "#!/bin/sh\necho \"$PWD|$*|$KELDRA_HOME\" > '" + marker + "'\n");
    testing_support::RunProcess({"/bin/chmod", "755", script});

    TaskSchedulerClient client(CaptureLog);
    platform::SystemTime start{};
    ASSERT_TRUE(client.CreateOrUpdateTask("Keldra #4", script, home.path(), "-J 4", start, "", ""));
    // A new client runs the item, so everything needed for the start has to come from what the
    // first one stored.
    EXPECT_TRUE(TaskSchedulerClient(CaptureLog).RunTask("Keldra #4"));
    // The script reports its directory, its arguments and KELDRA_HOME, which shows that the
    // working directory, the parameters and the settings directory all reached it.
    EXPECT_EQ(WaitForFile(marker), home.path() + "|-J 4|" + home.path() + "\n");

    CapturedLog().clear();
    EXPECT_FALSE(TaskSchedulerClient(CaptureLog).RunTask("Keldra #5"));
    EXPECT_EQ(CapturedLog(),
              std::vector<std::string>{"Cannot open the scheduled run \"Keldra #5\" (2, No such file or directory)"});
}

TEST(DirScheduler, AWorkItemCarriesTheSettingsAndLogOfTheProgramSavingIt) {
    ProgramHome home;
    const std::string script = home.path() + "/program";
    const std::string marker = home.path() + "/marker";
    testing_support::WriteFile(
        script, "#!/bin/sh\necho \"$KELDRA_HOME|$KELDRA_LOG_DIR\" > '" + marker + "'\n");
    testing_support::RunProcess({"/bin/chmod", "755", script});
    platform::SystemTime start{};

    // A copy with KELDRA_HOME: the log is beside the settings.
    ASSERT_TRUE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("Keldra #1", script, "/", "-J 1",
                                                                    start, "", ""));
    EXPECT_EQ(ItemValue(home, "Keldra #1", "WorkItem", "KeldraHome"), home.path());
    // With KELDRA_HOME set no log directory is stored.
    EXPECT_EQ(ItemValue(home, "Keldra #1", "WorkItem", "KeldraLogDir"), "<absent>");

    // The per-user copy: a scheduled run has no XDG variables, so both
    // directories travel with the item.
    unsetenv("KELDRA_HOME");
    setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    // The XDG variables hold the parent directories; the item gets the full paths with "/keldra"
    // added.
    ASSERT_TRUE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("Keldra #2", script, "/", "-J 2",
                                                                    start, "", ""));
    EXPECT_EQ(ItemValue(home, "Keldra #2", "WorkItem", "KeldraHome"), home.path() + "/cfg/keldra");
    EXPECT_EQ(ItemValue(home, "Keldra #2", "WorkItem", "KeldraLogDir"), home.path() + "/state/keldra");
    EXPECT_TRUE(TaskSchedulerClient(CaptureLog).RunTask("Keldra #2"));
    // The started program sees both stored directories as environment variables.
    EXPECT_EQ(WaitForFile(marker), home.path() + "/cfg/keldra|" + home.path() + "/state/keldra\n");
    // Environment variables last for the whole process, so later tests would see these too.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(CapturedLog().empty()) << CapturedLog()[0];
}

TEST(DirScheduler, RefusesWhatItCannotStore) {
    ProgramHome home;
    CapturedLog().clear();
    platform::SystemTime start{};
    // The name becomes part of a file path, and "../" would lead out of the task directory.
    EXPECT_FALSE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("../escape", "/bin/true", "/",
                                                                     "", start, "", ""));
    // A line break in a value would begin a new line in the work item file.
    EXPECT_FALSE(TaskSchedulerClient(CaptureLog).CreateOrUpdateTask("Keldra #1", "/bin/true\nx", "/",
                                                                     "", start, "", ""));
    EXPECT_EQ(CapturedLog(),
              (std::vector<std::string>{"Cannot make the scheduled run \"../escape\" (invalid argument)",
                                        "Cannot save the scheduled run \"Keldra #1\" (invalid argument)"}));
}

// Formatting and parsing have to be inverses: each command is written, compared with the exact
// line and read back into the same fields. A quote becomes '\'' and a percent sign \% outside the
// quotes, because cron turns a bare percent sign into a line break. "/tmp/100%" thus gives
// '/tmp/100'\%'' with an empty pair at the end. Parameters are quoted only where a word needs it,
// so "-J 1 ;rm" becomes -J 1 ';rm'. An empty directory leaves out its cd or its assignment.
TEST(CronLine, QuotesEveryWordAndReadsItBack) {
    TaskTriggerRecord daily;
    daily.type = TASK_TIME_TRIGGER_DAILY;
    daily.daysInterval = 1;
    daily.startHour = 2;
    daily.startMinute = 5;
    const struct {
        CronCommand command;
        const char* line;
    } cases[] = {
        {{"/opt/keldra", "", "/opt/keldra/keldra", "-J 3"},
         "5 2 * * * cd '/opt/keldra' && '/opt/keldra/keldra' -J 3"},
        {{"/srv/my dir", "/var/lib/keldra home", "/srv/my dir/keldra", "-J 12"},
         "5 2 * * * cd '/srv/my dir' && KELDRA_HOME='/var/lib/keldra home' '/srv/my dir/keldra' -J 12"},
        {{"/tmp/it's", "", "/tmp/it's/$(reboot)`x`", "-J 1"},
         "5 2 * * * cd '/tmp/it'\\''s' && '/tmp/it'\\''s/$(reboot)`x`' -J 1"},
        {{"/tmp/100%", "", "/tmp/100%/a\\b", "-J 1 ;rm"},
         "5 2 * * * cd '/tmp/100'\\%'' && '/tmp/100'\\%'/a\\b' -J 1 ';rm'"},
        {{"", "", "/bin/prog", ""}, "5 2 * * * '/bin/prog'"},
        {{"/usr/bin", "/home/ann/.config/keldra", "/usr/bin/keldra", "-J 1", "/home/ann/.local/state/k 1"},
         "5 2 * * * cd '/usr/bin' && KELDRA_HOME='/home/ann/.config/keldra' "
         "KELDRA_LOG_DIR='/home/ann/.local/state/k 1' '/usr/bin/keldra' -J 1"},
    };
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(FormatCronLine(daily, c.command, line)) << c.line;
        EXPECT_EQ(line, c.line);
        TaskTriggerRecord trigger;
        CronCommand command;
        ASSERT_TRUE(ParseCronLine(line, trigger, command)) << line;
        EXPECT_EQ(command.workingDirectory, c.command.workingDirectory) << line;
        EXPECT_EQ(command.keldraHome, c.command.keldraHome) << line;
        EXPECT_EQ(command.logDirectory, c.command.logDirectory) << line;
        EXPECT_EQ(command.application, c.command.application) << line;
        EXPECT_EQ(command.parameters, c.command.parameters) << line;
        EXPECT_EQ(trigger.startHour, 2);
        EXPECT_EQ(trigger.startMinute, 5);
        EXPECT_EQ(trigger.type, TASK_TIME_TRIGGER_DAILY);
    }
    std::string line;
    // A line break would end the entry early, and cron would read the rest as an entry of its own.
    EXPECT_FALSE(FormatCronLine(daily, {"/tmp/a\nb", "", "/bin/x", ""}, line));
    EXPECT_FALSE(FormatCronLine(daily, {"/tmp", "", "/bin/x", "-J 1\n* * * * * rm"}, line));
    TaskTriggerRecord weekly = daily;
    weekly.type = TASK_TIME_TRIGGER_WEEKLY;
    // Formatting takes no weekly trigger, although parsing below does read one from a hand-written
    // line.
    EXPECT_FALSE(FormatCronLine(weekly, {"/tmp", "", "/bin/x", ""}, line));

    TaskTriggerRecord trigger;
    CronCommand command;
    ASSERT_TRUE(ParseCronLine("30 4 * * 0,5 cd '/x' && '/x/keldra' -J 2", trigger, command));
    EXPECT_EQ(trigger.type, TASK_TIME_TRIGGER_WEEKLY);
    // Bit 0 is Sunday and bit 5 is Friday, so "0,5" gives 0x01 + 0x20 = 0x21.
    EXPECT_EQ(trigger.weekdays, 0x21);
    // Refuses an empty line, an assignment, an @ entry, a minute above 59 and a quote that is
    // never closed.
    for (const char* bad : {"", "MAILTO=root", "@reboot /bin/x", "61 1 * * * /bin/x", "1 1 * * * 'open"})
        EXPECT_FALSE(ParseCronLine(bad, trigger, command)) << bad;
}

TEST(CronLine, ReplacingAnItemKeepsEveryOtherLine) {
    // The marker of item 10 begins with the text of marker 1, so a search that does not compare
    // whole lines would change the wrong item.
    const std::string foreign =
        "# m h dom mon dow command\n"
        "MAILTO=\"\"\n"
        "0 * * * * /usr/bin/foreign --hourly\n"
        "# Keldra #10\n"
        "1 1 * * * '/other/keldra' -J 10\n"
        "\n"
        "@reboot /usr/bin/other\n";
    const std::string added = CrontabWithItem(foreign, "Keldra #1", "0 2 * * * 'k' -J 1");
    // A new item goes to the end of the table.
    EXPECT_EQ(added, foreign + "# Keldra #1\n0 2 * * * 'k' -J 1\n");
    const std::string replaced = CrontabWithItem(added, "Keldra #1", "59 23 * * * 'k' -J 1");
    EXPECT_EQ(replaced, foreign + "# Keldra #1\n59 23 * * * 'k' -J 1\n");
    std::string line;
    ASSERT_TRUE(FindCrontabItem(replaced, "Keldra #10", line));
    EXPECT_EQ(line, "1 1 * * * '/other/keldra' -J 10");
    EXPECT_FALSE(FindCrontabItem(replaced, "Keldra #2", line));

    // A marker whose line was removed by hand: what follows is not ours.
    const std::string orphan = "# Keldra #2\nMAILTO=x\n";
    // The marker is reused, and the new line goes between it and the line that followed.
    EXPECT_EQ(CrontabWithItem(orphan, "Keldra #2", "0 2 * * * 'k' -J 2"),
              "# Keldra #2\n0 2 * * * 'k' -J 2\nMAILTO=x\n");
    // A user's own job after a stray marker, or another item's line, is kept.
    for (const std::string theirs : {"0 3 * * * /usr/bin/their-job", "0 3 * * * 'k' -J 20"})
        EXPECT_EQ(CrontabWithItem("# Keldra #2\n" + theirs + "\n", "Keldra #2", "0 2 * * * 'k' -J 2"),
                  "# Keldra #2\n0 2 * * * 'k' -J 2\n" + theirs + "\n")
            << theirs;
    // No final line break in the table: one is added, no line is joined.
    EXPECT_EQ(CrontabWithItem("0 1 * * * /x", "Keldra #2", "L"), "0 1 * * * /x\n# Keldra #2\nL\n");
}

// An item is its daily line and its catch-up line; the one line that earlier
// versions wrote is replaced by both, and removing takes both.
TEST(CronLine, AnItemsLinesAreReplacedAndRemovedTogether) {
    // The daily minute is 0, so the catch-up line starts at minute 5.
    const std::string daily = "0 2 * * * 'k' -J 1", catchUp = "5-59/10 * * * * 'k' -J 1 --if-missed";
    // The user's own line stands directly under the item, with no blank line between, so only its
    // content shows where the item ends.
    const std::string old = "MAILTO=x\n# Keldra #1\n30 1 * * * 'k' -J 1\n0 3 * * * /mine\n";
    const std::string written = CrontabWithItem(old, "Keldra #1", {daily, catchUp});
    EXPECT_EQ(written, "MAILTO=x\n# Keldra #1\n" + daily + "\n" + catchUp + "\n0 3 * * * /mine\n");
    // Writing the same item again changes nothing, so repeated saves do not make the table grow.
    EXPECT_EQ(CrontabWithItem(written, "Keldra #1", {daily, catchUp}), written);
    std::string line, rest;
    ASSERT_TRUE(FindCrontabItem(written, "Keldra #1", line));
    // Looking up an item gives the daily line, which holds the start time, and not the catch-up
    // line.
    EXPECT_EQ(line, daily);
    ASSERT_TRUE(CrontabWithoutItem(written, "Keldra #1", rest));
    EXPECT_EQ(rest, "MAILTO=x\n0 3 * * * /mine\n");
    // Another job's catch-up line is not ours.
    const std::string other = "# Keldra #1\n5-59/10 * * * * 'k' -J 12 --if-missed\n";
    ASSERT_TRUE(CrontabWithoutItem(other, "Keldra #1", rest));
    // The marker goes, but the line stays: "-J 12" merely begins like "-J 1".
    EXPECT_EQ(rest, "5-59/10 * * * * 'k' -J 12 --if-missed\n");
}

TEST(CronLine, TheCatchUpLineMissesTheDailyMinuteAndReadsBack) {
    TaskTriggerRecord trigger;
    trigger.type = TASK_TIME_TRIGGER_DAILY;
    trigger.daysInterval = 1;
    const CronCommand command{"/d", "/h", "/d/keldra", "-J 3"};
    // The first minute is (minute + 5) % 10: 0 gives 5, 7 gives 2 and 59 gives 4. With 7, the line
    // comes at 2, 12, 22 and so on, never in the same minute as the daily run.
    for (const auto& [minute, field] : {std::pair{0, "5-59/10"}, {7, "2-59/10"}, {59, "4-59/10"}}) {
        trigger.startMinute = static_cast<uint16_t>(minute);
        std::string line;
        ASSERT_TRUE(FormatCatchUpLine(trigger, command, line));
        EXPECT_EQ(line, std::string(field) + " * * * * cd '/d' && KELDRA_HOME='/h' '/d/keldra' -J 3 --if-missed");
        CronCommand back;
        ASSERT_TRUE(ParseCatchUpLine(line, back)) << line;
        // Parsing takes "--if-missed" off again, so the parameters equal those of the daily line.
        EXPECT_EQ(back.parameters, "-J 3");
        EXPECT_EQ(back.application, "/d/keldra");
        TaskTriggerRecord notDaily;
        // The two parsers must not accept each other's lines, or a catch-up line could be taken
        // for the daily schedule.
        EXPECT_FALSE(ParseCronLine(line, notDaily, back)) << "read as a daily line: " << line;
    }
    CronCommand unused;
    // The minute field alone does not make a catch-up line; the option must be there as well.
    EXPECT_FALSE(ParseCatchUpLine("5-59/10 * * * * 'k' -J 3", unused)) << "no option";
}

TEST(CronScheduler, NoCrontabIsAnEmptyTableInAnyLocale) {
    // A crontab command that says "no crontab" in the user's language unless
    // it runs in the C locale.
    ProgramHome home;
    const std::string bin = home.path() + "/bin", written = home.path() + "/written";
    testing_support::MakeDirectories(bin);
    // Answers "-l" with the English message only under LC_ALL=C and otherwise in German, with exit
    // code 1 both times. Any other call copies its input to `written`, which stands for the
    // installed table.
    testing_support::WriteFile(bin + "/crontab",
                               "#!/bin/sh\n"
                               "if [ \"$1\" = -l ]; then\n"
                               "  if [ \"$LC_ALL\" = C ]; then echo 'no crontab for tester' >&2;\n"
                               "  else echo 'keine crontab für tester' >&2; fi\n"
                               "  exit 1\n"
                               "fi\n"
                               "cat > '" + written + "'\n");
    testing_support::RunProcess({"/bin/chmod", "755", bin + "/crontab"});
    // Kept so that both variables can be put back once the client has run.
    const std::string path = platform::EnvironmentValue("PATH");
    const std::string locale = platform::EnvironmentValue("LC_ALL");
    // The script's directory comes first, so it hides the real crontab command, while the rest of
    // PATH still finds the tools the script uses.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    platform::SystemTime start{};
    // Names the cron backend outright, so the test does not depend on which scheduler the
    // environment selects.
    TaskSchedulerClient client(CaptureLog, MakeSchedulerBackend("cron"), "cron");
    const bool saved = client.CreateOrUpdateTask("Keldra #1", "/bin/true", "/", "-J 1", start, "", "");
    // The environment is restored before the result is checked, which is why the result is kept in
    // `saved`.
    setenv("PATH", path.c_str(), 1);
    if (locale.empty()) unsetenv("LC_ALL");
    else setenv("LC_ALL", locale.c_str(), 1);
    EXPECT_TRUE(saved);
    // A marker in the written table shows that the failed listing was taken for an empty table and
    // the save went on.
    EXPECT_NE(testing_support::ReadFile(written).find("# Keldra #1\n"), std::string::npos);
}

TEST(CronScheduler, AnUnreadableCrontabIsNeverReplaced) {
    // A crontab command that fails to list for another reason than "no
    // crontab": taking that for an empty table would wipe the user's.
    ProgramHome home;
    const std::string bin = home.path() + "/bin", written = home.path() + "/written";
    testing_support::MakeDirectories(bin);
    // Fails with the same exit code 1 as a missing crontab does, so only the message tells the two
    // cases apart.
    testing_support::WriteFile(bin + "/crontab",
                               "#!/bin/sh\n"
                               "if [ \"$1\" = -l ]; then echo 'crontab: cannot open' >&2; exit 1; fi\n"
                               "cat > '" + written + "'\n");
    testing_support::RunProcess({"/bin/chmod", "755", bin + "/crontab"});
    const std::string path = platform::EnvironmentValue("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    CapturedLog().clear();
    platform::SystemTime start{};
    TaskSchedulerClient client(CaptureLog, MakeSchedulerBackend("cron"), "cron");
    EXPECT_FALSE(client.CreateOrUpdateTask("Keldra #1", "/bin/true", "/", "-J 1", start, "", ""));
    setenv("PATH", path.c_str(), 1);
    // The script creates this file only when it is asked to install a table, so its absence proves
    // that no write was tried.
    EXPECT_FALSE(testing_support::FileExists(written));
    // Calling back() on an empty vector is undefined, so the test stops here when nothing was
    // logged.
    ASSERT_FALSE(CapturedLog().empty());
    EXPECT_EQ(CapturedLog().back(), "Cannot reach the scheduler (5, Input/output error)");
}
