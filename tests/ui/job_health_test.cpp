// The window's account of each job's health: marked icons in the job list,
// the General page's last run, last good run and marks, over status files
// of every kind; the desktop notices' choice; "Open log", and a later start
// that reaches the open window.
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <future>

#include "engine/backup/job_health.h"
#include "engine/backup/run_status.h"
#include "tests/support/session_bus_fixture.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/general_page.h"
#include "ui/job_health_view.h"
#include "ui/pictures.h"
#include "ui/window_presence.h"

// Lets a RunStatus travel inside a QVariant, which addColumn and QFETCH need to carry it as a test
// column. The macro has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(RunStatus)

namespace {

const char* const kTwoJobs =
    "[Jobs]\n1=Daily\n2=Photos\n"
    "[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n";

constexpr int64_t kDay = 86400;

// Builds the status of a 'Daily' run that ended the given number of seconds ago after one minute's
// work. Counting back from the present keeps the marks that depend on a run's age the same on
// whatever day the test runs. The 2048 bytes show on the page as "2.0 kB".
RunStatus Ended(const char* state, int64_t ago) {
    RunStatus s;
    s.state = state;
    s.job = "Daily";
    s.pid = 1;
    s.updated = QDateTime::currentSecsSinceEpoch() - ago;
    s.started = s.updated - 60;
    s.filesStored = 3;
    s.bytesStored = 2048;
    return s;
}

// Copies of one QIcon share a cache key, while two icons built separately do not, so this needs
// MarkedProgramIcon to hand out the same icon on each call.
bool Marked(QListWidgetItem* item) { return item->icon().cacheKey() == MarkedProgramIcon().cacheKey(); }

}  // namespace

class JobHealthTest : public QObject {
    Q_OBJECT

private slots:
    // An empty lastGood tells the test to look for the run's own counts in the last good line
    // instead of a starting text. An empty marks column stands for a job without a mark.
    void theMarksFollowTheStatusFile_data() {
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<RunStatus>("status");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("lastRunStart");
        QTest::addColumn<QString>("lastGood");
        QTest::addColumn<QString>("marks");

        QTest::newRow("never ran") << false << RunStatus{} << true << "Never" << "None yet"
                                   << "Job 'Daily' has never run";
        RunStatus good = Ended(kRunFinished, 600);
        QTest::newRow("finished just now") << true << good << false << "Finished " << "" << "";
        RunStatus failed = Ended(kRunFailed, 600);
        failed.reason = "the disk of the backup set is full";
        QTest::newRow("failed") << true << failed << true << "Failed " << "None yet"
                                << "The last run of 'Daily' failed: the disk of the backup set is full\n"
                                   "No good backup of 'Daily' yet";
        RunStatus damaged = Ended(kRunFailed, 600);
        damaged.reason = "The catalog is damaged";
        // Found on 4 March, with the last good run one day earlier, on 3 March. One status gives
        // three marks in this order: the failure, the damage, the lack of a good backup since.
        damaged.damagedSince = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toSecsSinceEpoch();
        damaged.lastGoodTime = damaged.damagedSince - kDay;
        damaged.lastGoodFiles = 9;
        QTest::newRow("damaged") << true << damaged << true << "Failed " << "3 March"
                                 << "The last run of 'Daily' failed: The catalog is damaged\n"
                                    "The backup set of 'Daily' is damaged (found on 4 March)\n"
                                    "No good backup of 'Daily' since 3 March";
        RunStatus leftOut = Ended(kRunFinished, 600);
        // One share and one file add up to the "2 items" of the expected text. The run finished,
        // yet it does not count as a good one: the last good line still says "None yet".
        leftOut.leftOutShares = 1;
        leftOut.leftOutFiles = 1;
        leftOut.leftOutText = "\\\\NAS\\HOME; C:\\secret";
        QTest::newRow("left out") << true << leftOut << true << "Finished " << "None yet"
                                  << "The last run of 'Daily' left out 2 items: \\\\NAS\\HOME; C:\\secret\n"
                                     "No good backup of 'Daily' yet";
        // Thirty days is past the warning age, so even a run without faults is marked. Its date
        // depends on the day of the test, so DayMonthText works it out, with the present (the
        // run's end plus thirty days) as second argument.
        RunStatus old = Ended(kRunFinished, 30 * kDay);
        QTest::newRow("good but old") << true << old << true << "Finished " << ""
                                      << "No good backup of 'Daily' since " +
                                             QString::fromStdString(DayMonthText(old.updated, old.updated + 30 * kDay));
    }

    void theMarksFollowTheStatusFile() {
        QFETCH(bool, hasStatus);
        QFETCH(RunStatus, status);
        QFETCH(bool, marked);
        QFETCH(QString, lastRunStart);
        QFETCH(QString, lastGood);
        QFETCH(QString, marks);
        testing_support::TempDir sets;
        // 'Photos' ended well a minute ago in every row, so its item has to stay unmarked. Both
        // jobs use the same directory; the name of the status file keeps them apart.
        RunStatus photos = Ended(kRunFinished, 60);
        photos.job = "Photos";
        testing_support::WriteFile(sets / "Photos.status", FormatRunStatus(photos));
        if (hasStatus) testing_support::WriteFile(sets / "Daily.status", FormatRunStatus(status));
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job1]\nDirectory=" + sets.path() +
                                "\n[Job2]\nDirectory=" + sets.path() + "\n");
        f.Open();
        // Health may arrive after Open has returned, so the test waits for both jobs. HealthOf
        // takes job numbers, while the list below counts rows from 0.
        QTRY_VERIFY(f.Backup().HealthOf(1) && f.Backup().HealthOf(2));
        QListWidget* list = f.Backup().JobList();
        QCOMPARE(Marked(list->item(0)), marked);
        QVERIFY(!Marked(list->item(1)));
        QCOMPARE(list->item(0)->toolTip(), marks);

        JobHealthView* view = f.Backup().General()->Health();
        QVERIFY2(view->LastRunLine()->text().startsWith(lastRunStart), qPrintable(view->LastRunLine()->text()));
        if (hasStatus) QVERIFY2(view->LastRunLine()->text().contains("3 files, 2.0 kB stored"), qPrintable(view->LastRunLine()->text()));
        if (status.LeftOut() > 0) QVERIFY(view->LastRunLine()->text().contains("; 2 items left out (\\\\NAS"));
        if (!status.reason.empty()) QVERIFY(view->LastRunLine()->text().endsWith(QString::fromStdString(status.reason)));
        if (lastGood.isEmpty()) QVERIFY(view->LastGoodLine()->text().contains(": 3 files, 2.0 kB stored"));
        else QVERIFY2(view->LastGoodLine()->text().startsWith(lastGood), qPrintable(view->LastGoodLine()->text()));
        QCOMPARE(view->MarksLine()->text(), marks);
        // isVisibleTo asks whether the label would show if its view were shown, so the result does
        // not hang on which page is in front.
        QCOMPARE(view->MarksLine()->isVisibleTo(view), !marks.isEmpty());

        // The other job's page shows its own.
        f.ClickJob(1);
        QTRY_VERIFY(view->MarksLine()->isHidden());
        QVERIFY(view->LastRunLine()->text().startsWith("Finished "));
    }

    // A run that ends while the window is open marks the job at the next read.
    void aRunEndingLaterMarksTheJob() {
        testing_support::TempDir sets;
        testing_support::WriteFile(sets / "Daily.status", FormatRunStatus(Ended(kRunFinished, 60)));
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job1]\nDirectory=" + sets.path() + "\n");
        f.Open();
        QTRY_VERIFY(f.Backup().HealthOf(1));
        QVERIFY(!Marked(f.Backup().JobList()->item(0)));
        RunStatus failed = Ended(kRunFailed, 0);
        failed.reason = "the share \\\\NAS\\HOME cannot be reached";
        testing_support::WriteFile(sets / "Daily.status", FormatRunStatus(failed));
        f.Backup().ShowHealth();
        QTRY_VERIFY(Marked(f.Backup().JobList()->item(0)));
        QVERIFY(f.Backup().General()->Health()->MarksLine()->text().startsWith("The last run of 'Daily' failed: "));
    }

    // The job's own warning age, saved with it, moves the mark.
    void aWarningAgeOfTheJobsOwnMarksAnOlderGoodRun() {
        // The run is 36 hours old. That lies within the default of two days, so the job starts
        // unmarked, but beyond the age of one day set further down.
        testing_support::TempDir sets;
        // Every day is a backup day: the default age is two days.
        testing_support::WriteFile(sets / "Daily.status", FormatRunStatus(Ended(kRunFinished, kDay + kDay / 2)));
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job1]\nDirectory=" + sets.path() +
                                "\n[Job1Schedule]\nFullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\n");
        f.Open();
        QTRY_VERIFY(f.Backup().HealthOf(1));
        QVERIFY(!Marked(f.Backup().JobList()->item(0)));
        QSpinBox* box = f.Backup().General()->WarnAfterBox();
        // The box shows this text in place of the number 0, which stands for no age of the job's
        // own.
        QCOMPARE(box->text(), QString("the schedule's gap and a day"));
        box->setValue(1);
        QVERIFY(f.settings->modified);
        f.window->SaveCommand();
        QCOMPARE(f.Ini("Job1", "WarnAfterDays"), std::string("1"));
        QTRY_VERIFY(Marked(f.Backup().JobList()->item(0)));
        QVERIFY(f.Backup().General()->Health()->MarksLine()->text().startsWith("No good backup of 'Daily' since "));

        f.ClickJob(1);
        QCOMPARE(box->value(), 0);
        f.ClickJob(0);
        QCOMPARE(box->value(), 1);
        // Zero removes the key rather than storing a 0, and the 36 hours are within the default
        // again.
        box->setValue(0);
        f.window->SaveCommand();
        QCOMPARE(f.Ini("Job1", "WarnAfterDays"), std::string("<absent>"));
        QTRY_VERIFY(!Marked(f.Backup().JobList()->item(0)));
    }

    // saved is the Notify value in the file, shown the row the box should open on, chosen the row
    // the test picks and written the value that must follow. Row 0 is "failures", 1 "always" and 2
    // "never". A file without the key opens on 0, and "Never" is read despite its capital.
    void theNoticesChoiceIsWrittenAtOnce_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("default") << "" << 0 << 2 << "never";
        QTest::newRow("always") << "always" << 1 << 0 << "failures";
        QTest::newRow("never") << "Never" << 2 << 1 << "always";
    }

    void theNoticesChoiceIsWrittenAtOnce() {
        QFETCH(QString, saved);
        QFETCH(int, shown);
        QFETCH(int, chosen);
        QFETCH(QString, written);
        const std::string options = saved.isEmpty() ? "" : "[Options]\nNotify=" + saved.toStdString() + "\n";
        uitest::WindowFixture f(std::string(kTwoJobs) + options);
        f.settings = std::make_unique<SettingsFile>();  // reads the file written above
        f.settings->runAsUser = "BACKUPUSER";
        f.Open();
        QComboBox* box = f.Backup().General()->NotifyBox();
        QCOMPARE(box->currentIndex(), shown);
        box->setCurrentIndex(chosen);
        // The value is read back without a SaveCommand, and the settings stay unmodified, so the
        // choice raises no save question later.
        QCOMPARE(QString::fromStdString(f.Ini("Options", "Notify")), written);
        QVERIFY(!f.settings->modified);
    }

    // What a notice's "Open log" runs: "keldra --log 2".
    void openLogShowsTheJobsLogPage() {
        uitest::WindowFixture f(kTwoJobs);
        MainWindow& window = f.Open();
        QVERIFY(window.ShowLogOfJob(2));
        QCOMPARE(f.Backup().JobList()->currentRow(), 1);
        QCOMPARE(f.Backup().JobTabs()->currentIndex(), static_cast<int>(BackupPage::kLog));
        QVERIFY(f.Backup().Log());
        // There is no job 7: the call reports false and leaves the selected job as it was.
        QVERIFY(!window.ShowLogOfJob(7));
        QCOMPARE(f.Backup().JobList()->currentRow(), 1);
    }

    // A second start (or "Open log" while the window is open) brings the
    // open window of the same settings forward on the job's log, and only it.
    void aLaterStartReachesTheOpenWindowOfTheSameSettings() {
        testing_support::SessionBus bus;
        QVERIFY(bus.Started());
        uitest::WindowFixture f(kTwoJobs);
        MainWindow& window = f.Open();
        WindowPresence presence(bus.Address(), f.SettingsPath(), window);
        QVERIFY(presence.Held());
        {
            // The first presence already holds this settings path. The inner scope ends the second
            // one before the window is asked.
            WindowPresence second(bus.Address(), f.SettingsPath(), window);
            QVERIFY(!second.Held());
        }
        QCOMPARE(f.Backup().JobList()->currentRow(), 0);
        // The window answers on this thread: ask from another, as a later
        // process would.
        std::future<bool> asked = std::async(std::launch::async, [&] {
            return AskRunningWindow(bus.Address(), f.SettingsPath(), 2);
        });
        // Polling keeps this thread's event loop running so that the window can reply; calling
        // get() straight away would block the very thread the answer comes from.
        QTRY_VERIFY(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(asked.get());
        QCOMPARE(f.Backup().JobList()->currentRow(), 1);
        QCOMPARE(f.Backup().JobTabs()->currentIndex(), static_cast<int>(BackupPage::kLog));

        std::future<bool> other = std::async(std::launch::async, [&] {
            // Another settings path finds no window. Job 1 is a telling choice: a window reached
            // by mistake would move from row 1 to row 0, which the last check would show.
            return AskRunningWindow(bus.Address(), f.SettingsPath() + ".other", 1);
        });
        QTRY_VERIFY(other.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(!other.get());
        QVERIFY(!AskRunningWindow("", f.SettingsPath(), 1));
        QCOMPARE(f.Backup().JobList()->currentRow(), 1);
    }
};

QTEST_MAIN(JobHealthTest)
#include "job_health_test.moc"
