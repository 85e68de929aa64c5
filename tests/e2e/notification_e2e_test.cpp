// The desktop notification of a headless run, against a private session bus
// found the way a run from cron finds it ($XDG_RUNTIME_DIR/bus, no
// DBUS_SESSION_BUS_ADDRESS), with the test notification service on it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/file_system.h"
#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/session_bus_fixture.h"

namespace testing_support {
namespace {

class NotificationTest : public BackupJobTest {
protected:
    void SetUp() override {
        if (!bus.Started()) GTEST_SKIP() << "dbus-daemon did not start (package dbus)";
        ASSERT_TRUE(bus.StartNotificationService());
        runEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", bus.RuntimeDirectory()}};
        WriteFile(source + "/a.txt", "a");
    }

    void Choose(const std::string& notify) {
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nNotify=" + notify + "\n");
    }
    // A set whose catalog index points nowhere: every run stops on it.
    void DamageTheSet() {
        ASSERT_EQ(Run().exitCode, 0);
        constexpr long kOffLastLeaves = 15330;  // the catalog header's pointer to its last leaves
        Patch(CatalogPath(), ReadI32At(CatalogPath(), kOffLastLeaves), std::string(8, '\x7f'));
    }

    SessionBus bus;
};

TEST_F(NotificationTest, ARunThatFailsSendsOneNoticeNamingTheJobAndTheReason) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* summary;
        const char* bodyStart;
        int exitCode = 1;
        int urgency = 2;  // critical: kept on screen until closed
    };
    const Case cases[] = {
        {"damaged set", [this] { DamageTheSet(); }, "The backup set of 'Daily' is damaged",
         "The catalog "},
        {"a blob file that cannot be made", [this] { MakeDirectories(backup + "/Daily_files1.kdb"); },
         "Backup of 'Daily' failed", ""},
        {"a selection naming nothing",
         [this] {
             WriteSettings({SelectionOf(source), SelectionOf(source + "/gone")}, kEveryDayNoRotation,
                           "[Options]\nNotify=failures\n");
         },
         "Backup of 'Daily' left something out", "1 item left out: ", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(backup);
        MakeDirectories(backup);
        RemoveTree(bus.RecordPath());
        Choose("failures");
        c.spoil();
        const size_t before = bus.Notices().size();
        const JobRun run = Run();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Text();
        const std::vector<RecordedNotice> notices = bus.Notices();
        ASSERT_EQ(notices.size(), before + 1) << run.Text();
        const RecordedNotice& notice = notices.back();
        EXPECT_EQ(notice.summary, c.summary);
        EXPECT_EQ(notice.body.rfind(c.bodyStart, 0), 0u) << notice.body;
        EXPECT_GT(notice.body.size(), std::string(c.bodyStart).size()) << notice.body;
        EXPECT_EQ(notice.app, "Keldra");
        EXPECT_EQ(notice.actions, "default|Open log|open|Open log");
        EXPECT_EQ(notice.desktopEntry, "keldra");
        EXPECT_EQ(notice.urgency, c.urgency);
        EXPECT_TRUE(run.Has("Desktop notification: " + std::string(c.summary))) << run.Text();
    }
}

// A service that shows markup gets a body whose names stay text; one that
// does not gets them as they are.
TEST_F(NotificationTest, NamesInTheBodyStayTextWhereTheServiceShowsMarkup) {
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        ASSERT_TRUE(bus.StartNotificationService(false, markup));
        WriteSettings({SelectionOf(source), SelectionOf(source + "/<b>gone&")}, kEveryDayNoRotation,
                      "[Options]\nNotify=failures\n");
        const size_t before = bus.Notices().size();
        EXPECT_EQ(Run().exitCode, 3);
        const std::vector<RecordedNotice> notices = bus.Notices();
        ASSERT_EQ(notices.size(), before + 1);
        const std::string& body = notices.back().body;
        const std::string name = markup ? "&lt;b&gt;gone&amp;" : "<b>gone&";
        EXPECT_NE(body.find(name), std::string::npos) << body;
    }
}

TEST_F(NotificationTest, TheChoiceDecidesWhichRunsAreTold) {
    struct Case {
        const char* notify;
        bool damaged;
        int exitCode;
        const char* summary;  // empty: no notice
    };
    const Case cases[] = {
        {"never", true, 1, ""},
        {"failures", false, 0, ""},
        {"always", false, 0, "Backup of 'Daily' finished"},
        {"", true, 1, "The backup set of 'Daily' is damaged"},  // the default: failures
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Notify=") + c.notify);
        RemoveTree(backup);
        MakeDirectories(backup);
        Choose(c.notify);
        if (c.damaged) DamageTheSet();
        const size_t before = bus.Notices().size();
        const JobRun run = Run();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Text();
        const std::vector<RecordedNotice> notices = bus.Notices();
        if (*c.summary == '\0') {
            EXPECT_EQ(notices.size(), before);
            EXPECT_FALSE(run.HasPrefix("Desktop notification")) << run.Text();
            continue;
        }
        ASSERT_EQ(notices.size(), before + 1);
        EXPECT_EQ(notices.back().summary, c.summary);
    }
}

// Its running copy tells how the job's run ends; a check for missed runs
// meeting it must not tell anything every few minutes.
TEST_F(NotificationTest, ARunThatFindsTheJobRunningTellsNothing) {
    Choose("failures");
    int error = 0;
    const std::unique_ptr<platform::File> lock = platform::OpenFile(
        backup + "/Daily.lock", platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_TRUE(lock && lock->TryLock(true));
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.Has("Job 'Daily' is already running")) << run.Text();
    EXPECT_TRUE(bus.Notices().empty());
}

// "Open log" on the notice starts "keldra --log 1". Without a display that
// window says so and ends: its start line after the run's shows it ran.
TEST_F(NotificationTest, ChoosingOpenLogStartsTheWindowOnTheJobsLog) {
    if (FileExists("/tmp/.X11-unix/X0")) GTEST_SKIP() << "the window would open on this machine's X server";
    ASSERT_TRUE(bus.StartNotificationService(true));
    runEnvironment["QT_QPA_PLATFORM"] = "";
    Choose("failures");
    DamageTheSet();
    const auto starts = [this] {
        const std::string log = LogText();
        size_t count = 0;
        for (size_t at = log.find(" starting on "); at != std::string::npos; at = log.find(" starting on ", at + 1))
            ++count;
        return count;
    };
    const size_t before = starts();
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.Has("Opening the window on the log of job 1")) << run.Text();
    ASSERT_EQ(bus.Notices().size(), 1u);
    // The window's process is detached: wait for its line, a few seconds at most.
    for (int tenth = 0; tenth < 100 && starts() < before + 2; ++tenth) usleep(100000);
    EXPECT_EQ(starts(), before + 2) << LogText();
}

// With the window open, "Open log" (or a second start) brings that window
// forward and ends at once: two windows would save the jobs over each other.
TEST_F(NotificationTest, ALaterStartReachesTheOpenWindowAndEnds) {
    Choose("failures");
    std::map<std::string, std::string> environment = {{"KELDRA_HOME", home.path()},
                                                      {"XDG_CONFIG_HOME", home / "config"},
                                                      {"KELDRA_SCHEDULER", "dir:" + home / "tasks"},
                                                      {"QT_QPA_PLATFORM", "offscreen"}};
    for (const auto& [name, value] : runEnvironment) environment[name] = value;
    BackgroundProcess first({KeldraBinary()}, environment);
    const auto holdsItsName = [&] {
        const ProcessResult names = RunProcess(
            {"/usr/bin/dbus-send", "--bus=" + bus.Address(), "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
        return names.out.find("org.morlane.Keldra.w") != std::string::npos;
    };
    for (int tenth = 0; tenth < 100 && first.Running() && !holdsItsName(); ++tenth) usleep(100000);
    ASSERT_TRUE(holdsItsName()) << "the first window did not come up";
    BackgroundProcess second({KeldraBinary(), "--log", "1"}, environment);
    ASSERT_EQ(second.Wait(30), 0) << second.Err();
    EXPECT_NE(second.Err().find("the window is open already"), std::string::npos) << second.Err();
    EXPECT_TRUE(first.Running());
}

// A run from cron on a machine where nobody is logged in: no bus at all.
TEST_F(NotificationTest, WithoutABusTheRunEndsAsItWouldWithOneLogLine) {
    TempDir emptyRuntime;
    runEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", emptyRuntime.path()}};
    Choose("always");
    const JobRun good = Run();
    EXPECT_EQ(good.exitCode, 0) << good.Text();
    DamageTheSet();
    const JobRun failed = Run();
    EXPECT_EQ(failed.exitCode, 1) << failed.Text();
    EXPECT_TRUE(failed.Has("No desktop notification: there is no session bus")) << failed.Text();
    EXPECT_EQ(failed.messages.back(), "Done");
    EXPECT_TRUE(bus.Notices().empty());

    // A bus whose service is gone: the same.
    runEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + emptyRuntime / "nothing"}};
    const JobRun unreachable = Run();
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_TRUE(unreachable.HasPrefix("No desktop notification: cannot reach the session bus")) << unreachable.Text();
}

}  // namespace
}  // namespace testing_support
