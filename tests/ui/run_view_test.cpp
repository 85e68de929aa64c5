// The Backup tab watching a real keldra -J 1 started outside the window, as
// the schedule starts it: its progress while it runs, its totals when it
// ends, and "Stop".
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <memory>

#include "engine/backup/run_status.h"
#include "frame/log.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/job_run_view.h"

namespace {

using testing_support::BackgroundProcess;
using testing_support::ReadFile;
using testing_support::WriteFile;

// At a pause of 60 ms per file, 30 files keep a run going for at least 1.8 seconds, long enough to
// be watched and stopped midway.
constexpr int kFiles = 30;
// Milliseconds, the upper limit of each wait for the window; a wait ends as soon as its condition
// holds.
constexpr int kWait = 30000;

// Turns an absolute path into the form used in the job's selections: "/tmp/source" becomes
// "tmp\source". The path must not be empty, as substr(1) would throw.
std::string StoredFromNative(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path.substr(1);
}

// Prepares a job "Daily" with its source files and settings on disk before the test calls Open(),
// and starts the real program on the same job. Window and run are separate processes.
class RunFixture : public uitest::WindowFixture {
public:
    RunFixture() {
        const std::string source = home.Root() + "/source";
        backups = home.Root() + "/backups";
        testing_support::MakeDirectories(source);
        testing_support::MakeDirectories(backups);
        // The equal length makes the total easy to check: 30 files of 2000 bytes are 60000 bytes.
        // The letter repeats after 26 files, so f26 has the contents of f0.
        for (int i = 0; i < kFiles; ++i)
            WriteFile(source + "/f" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 26));
        // The window reads the settings file named after the test program,
        // the run keldra.ini: both get the same.
        const std::string ini = "[Jobs]\n1=Daily\n[Job1]\nDirectory=" + backups +
                                      "\n[Drives]\n1=C:\n[Job1Selections]\n1=1," +
                                      StoredFromNative(source) +
                                      "\n[Job1Schedule]\nFullType=0\nFullDays=1\nMakeBackupOfLastFull=0\n";
        WriteFile(SettingsPath(), ini);
        WriteFile(home.Home() + "/keldra.ini", ini);
    }
    // keldra -J 1 with a pause after each file, so that it can be watched.
    std::unique_ptr<BackgroundProcess> StartRun() {
        // The caller owns the process and waits for it before the fixture and its directories go
        // away.
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string>{testing_support::KeldraBinary(), "-J", "1"},
            std::map<std::string, std::string>{{"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""},
                                               {"QT_QPA_PLATFORM", ""},
                                               {"KELDRA_TEST_PAUSE_PER_FILE_MS", "60"}});
    }
    JobRunView* View() { return Backup().RunView(); }
    // Finds the command by its text, so renaming the menu item makes this return null. It relies
    // on each entry of the menu bar having a menu.
    QAction* StopAction() {
        for (QAction* menu : window->menuBar()->actions())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == "Stop Job") return item;
        return nullptr;
    }
    // The backup directory named in the settings; the run's Daily.status is read from here.
    std::string backups;
};

}  // namespace

class RunViewTest : public QObject {
    Q_OBJECT

private slots:
    void aRunStartedOutsideShowsItsProgressAndEndsWithItsTotals() {
        RunFixture f;
        f.Open();
        QVERIFY(!f.View()->Running());
        QCOMPARE(f.View()->StateLine()->text(), QString("Not running."));
        QVERIFY(!f.View()->StopButton()->isEnabled());
        QVERIFY(!f.StopAction()->isEnabled());

        auto run = f.StartRun();
        QTRY_VERIFY_WITH_TIMEOUT(f.View()->Running(), kWait);
        // The tooltip stays empty until a first file is shown, so the checks of the path below
        // have to wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.View()->CurrentFile()->toolTip().isEmpty(), kWait);
        QVERIFY2(f.View()->StateLine()->text().startsWith("Running for 0:00:"),
                 qPrintable(f.View()->StateLine()->text()));
        QVERIFY(f.View()->CurrentFile()->toolTip().contains("/f"));  // a native path
        QVERIFY(f.View()->Bar()->isVisible());
        QCOMPARE(f.View()->Bar()->maximum(), 0);  // no run before: a busy bar
        QVERIFY(f.View()->StopButton()->isEnabled());
        QVERIFY(f.StopAction()->isEnabled());

        QCOMPARE(run->Wait(60), 0);
        // The process has ended by now, but the window learns of it a little later, hence the
        // second wait.
        QTRY_VERIFY_WITH_TIMEOUT(!f.View()->Running(), kWait);
        const QString ended = f.View()->StateLine()->text();
        QVERIFY2(ended.startsWith("Not running. Last run finished "), qPrintable(ended));
        // One arg() call fills both %1, giving 30 files seen and 30 stored. The size is 60000 /
        // 1024 = 58.59, shown with one decimal as 58.6.
        QVERIFY2(ended.endsWith(QString(": %1 files seen, %1 stored (").arg(kFiles) +
                                QLocale::c().formattedDataSize(kFiles * 2000, 1,
                                                               QLocale::DataSizeTraditionalFormat) +
                                ")."),
                 qPrintable(ended));
        QVERIFY(!f.View()->Bar()->isVisible());
        QVERIFY(!f.StopAction()->isEnabled());

        // The next run has an estimate: a proportional bar and the time left.
        run = f.StartRun();
        // A maximum above 0 tells the proportional bar from the busy one, whose maximum is 0.
        QTRY_VERIFY_WITH_TIMEOUT(f.View()->Running() && f.View()->Bar()->maximum() > 0, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(f.View()->StateLine()->text().contains(" left."), kWait);
        QCOMPARE(run->Wait(60), 0);
    }

    void stopEndsTheRunCleanly() {
        RunFixture f;
        f.Open();
        auto run = f.StartRun();
        QTRY_VERIFY_WITH_TIMEOUT(f.View()->Running(), kWait);
        QTest::mouseClick(f.View()->StopButton(), Qt::LeftButton);
        // Checked without waiting: the click itself must disable the button, before the run has
        // reacted.
        QVERIFY(!f.View()->StopButton()->isEnabled());
        // A run that is stopped still ends with 0, as a completed one does.
        QCOMPARE(run->Wait(60), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.View()->Running(), kWait);
        QVERIFY2(f.View()->StateLine()->text().startsWith("Not running. Last run stopped "),
                 qPrintable(f.View()->StateLine()->text()));
        const std::string log = ReadFile(f.home.Home() + "/Keldra.log");
        QVERIFY(log.find("Job 'Daily' stopped by the user") != std::string::npos);
        RunStatus status;
        QVERIFY(ParseRunStatus(ReadFile(f.backups + "/Daily.status"), status));
        QCOMPARE(status.state, std::string(kRunStopped));
        // Fewer than 30 stored files show that the run ended early; this depends on the pause
        // after each file.
        QVERIFY(status.filesStored < static_cast<uint64_t>(kFiles));

        // The menu command does the same.
        run = f.StartRun();
        // The state line already says "Last run stopped" from the first half, so the enabled
        // command is what shows that the window has seen the second run.
        QTRY_VERIFY_WITH_TIMEOUT(f.StopAction()->isEnabled(), kWait);
        f.StopAction()->trigger();
        QCOMPARE(run->Wait(60), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            f.View()->StateLine()->text().startsWith("Not running. Last run stopped "), kWait);
    }

    // Needs no window and no process: StateText is static and formats a status filled in by hand.
    void theLastRunLineSaysWhatWasLeftOutAndWhyARunFailed() {
        RunStatus s;
        s.state = kRunFinished;
        s.started = 1797076800;
        s.updated = s.started + 5;
        // Both kinds go into one count, "2 left out", and their texts are joined by a semicolon in
        // the order they were added.
        AddLeftOut(s, LeftOutKind::File, "C:\\a (13, Permission denied)");
        AddLeftOut(s, LeftOutKind::Share, "\\\\SRV\\DOCS (111, Connection refused)");
        QString line = JobRunView::StateText(s, false, s.updated);
        QVERIFY2(line.endsWith(" stored (0 bytes), 2 left out (C:\\a (13, Permission denied); "
                               "\\\\SRV\\DOCS (111, Connection refused))."),
                 qPrintable(line));
        // A fresh status drops the two entries above, so the failed line must go straight from the
        // stored size to the reason.
        s = RunStatus{};
        s.state = kRunFailed;
        s.reason = "the disk of the backup set is full";
        line = JobRunView::StateText(s, false, 0);
        QVERIFY2(line.endsWith("stored (0 bytes); the disk of the backup set is full."), qPrintable(line));
    }
};

// Creates the application object and runs the private slots as tests. The moc include after it is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(RunViewTest)
#include "run_view_test.moc"
