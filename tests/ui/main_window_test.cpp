// The main window: first start, the save question, the commands and the
// window's place.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QMenuBar>
#include <QStatusBar>

#include "config/dir_scheduler.h"
#include "frame/log.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/general_page.h"
#include "ui/schedule_page.h"
#include "ui/splitter_control.h"
#include "ui/window_position.h"

#include <QTimeEdit>

#include <QDateTime>

#include "engine/backup/run_status.h"

namespace {

const char* const kTwoJobs =
    "[Jobs]\n1=Daily work\n2=Photos\n"
    "[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n";

const QString kQuestion = "Question|Do you want to save your job setting changes?";

// Types the name key by key instead of calling setText, so the box sends the signals of real
// typing, textEdited among them. The first key replaces the selected old name. Nothing is saved;
// the edit stays pending.
void Rename(uitest::WindowFixture& f, const QString& name) {
    QLineEdit* box = f.Backup().General()->NameBox();
    box->selectAll();
    QTest::keyClicks(box, name);
}

// Stands in for a window with a given outer rectangle, neither minimized nor maximized, so that a
// test can store a place no real window would have. MoveTo does nothing and the screen size is 0:
// the class serves for saving a place, not for restoring one.
class StoredRect : public PositionedWindow {
public:
    explicit StoredRect(WindowRect r) : rect_(r) {}
    WindowRect OuterRect() const override { return rect_; }
    WindowRect ParentOuterRect() const override { return {}; }
    bool IsMinimized() const override { return false; }
    bool IsMaximized() const override { return false; }
    int ScreenWidth() const override { return 0; }
    int ScreenHeight() const override { return 0; }
    void MoveTo(int, int, int, int) override {}

private:
    WindowRect rect_;
};

}  // namespace

// Qt Test calls the private slots in the order of their declaration; a slot ending in _data fills
// the table for the slot of that name. Each test builds its own WindowFixture, but environment
// variables belong to the whole process, so a test that changes KELDRA_SCHEDULER sets it back to
// the fixture's directory scheduler.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // A job whose last run found its set damaged is told at once.
    void aDamagedSetIsToldWhenTheWindowOpens() {
        testing_support::TempDir sets;
        const std::string daily = sets / "daily", photos = sets / "photos";
        testing_support::MakeDirectories(daily);
        testing_support::MakeDirectories(photos);
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job1]\nDirectory=" + daily + "\n[Job2]\nDirectory=" +
                                photos + "\n");
        // Built as local time; the message below gives the same local clock time, so the expected
        // text holds in whatever time zone the test runs.
        const int64_t since = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toSecsSinceEpoch();
        RunStatus damaged;
        damaged.state = kRunFailed;
        damaged.job = "Daily work";
        damaged.reason = "The catalog is damaged";
        damaged.damagedSince = since;
        testing_support::WriteFile(daily + "/Daily work.status", FormatRunStatus(damaged));
        // The second job's set is sound, so the count of one box further down also shows that it
        // raises no message.
        RunStatus sound;
        sound.state = kRunFinished;
        sound.job = "Photos";
        testing_support::WriteFile(photos + "/Photos.status", FormatRunStatus(sound));
        // The answer is queued before Open, since the box can come up as soon as the window is
        // there.
        f.answers.QueueButton("OK");
        f.Open();
        QTRY_COMPARE(f.answers.boxes.size(), 1);
        QCOMPARE(f.answers.boxes.front(),
                 QString("Damaged backup set|The backup set of job Daily work is damaged since 2026-03-04 05:06: "
                         "run Salvage"));
    }

    void aFirstStartShowsSampleAndDriveC() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        QCOMPARE(window.windowTitle(), QString("Keldra 1.002"));
        QCOMPARE(window.Tabs()->tabText(0), QString("Backup"));
        QCOMPARE(window.Tabs()->tabText(1), QString("Restore"));
        QStringList jobTabs;
        for (int i = 0; i < f.Backup().JobTabs()->count(); ++i)
            jobTabs << f.Backup().JobTabs()->tabText(i);
        QCOMPARE(jobTabs, (QStringList{"General", "Drives", "Selections", "Exclude", "Schedule", "Log"}));
        QCOMPARE(f.Backup().JobList()->count(), 1);
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Sample"));
        QCOMPARE(f.Backup().General()->NameBox()->text(), QString("Sample"));
        QCOMPARE(f.Backup().SelectedListIndex(), 0);
        QVERIFY(!testing_support::FileExists(f.SettingsPath()));

        // Nothing is written until a change is saved.
        window.SaveCommand();
        QVERIFY(!testing_support::FileExists(f.SettingsPath()));
        f.ShowJobPage(BackupPage::kSchedule);
        // 3 * 3600 = 10800 seconds, the value expected in the file. The new time is what marks the
        // settings as modified and lets this save write.
        f.Backup().Schedule()->TimePicker()->setTime(QTime(3, 0, 0));
        window.SaveCommand();
        QCOMPARE(f.Ini("Jobs", "1"), std::string("Sample"));
        QCOMPARE(f.Ini("Drives", "1"), std::string("C:"));
        QCOMPARE(f.Ini("Job1Schedule", "Time"), std::string("10800"));
        QCOMPARE(f.Ini("Job1", "SkipCacheDirectories"), std::string("1"));  // the sample is made in the window
        QVERIFY(f.answers.boxes.isEmpty());
        // Saving made the job's work item, off the window's thread.
        QTRY_VERIFY(!window.SavingSchedule());
        const std::string task = DirWorkItemPath(f.home.Scheduler(), "Keldra #1");
        QVERIFY(testing_support::ReadFile(task).find("-J 1") != std::string::npos);
    }

    // The scheduler runs off the window's thread: Save returns with the
    // settings written and the task still being updated, under a busy
    // cursor; a failure of the scheduler still reaches the log.
    void savingUpdatesTheScheduleOffTheWindowsThread() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        // An unknown scheduler name makes the background update fail, which is how the test gets a
        // failure to look for in the log.
        qputenv("KELDRA_SCHEDULER", "nowhere");
        // Remembers where the log ends now, so that the search covers what is added from here on
        // and an older entry cannot satisfy it.
        const size_t logBefore = testing_support::ReadFile(LogFilePath()).size();
        // The spy is set up before the save; a signal sent earlier than the spy would be lost.
        QSignalSpy saved(&window, &MainWindow::scheduleSaved);
        Rename(f, "Nightly");
        window.SaveCommand();
        QCOMPARE(f.Ini("Jobs", "1"), std::string("Nightly"));
        QVERIFY(window.SavingSchedule());
        QCOMPARE(window.cursor().shape(), Qt::BusyCursor);
        // Waiting runs the event loop, which lets the end of the update reach the window; twenty
        // seconds is an upper limit.
        QVERIFY(saved.wait(20000));
        QVERIFY(!window.SavingSchedule());
        QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
        const std::string log = testing_support::ReadFile(LogFilePath()).substr(logBefore);
        QVERIFY2(log.find("Unknown task scheduler \"nowhere\" in KELDRA_SCHEDULER") !=
                     std::string::npos,
                 log.c_str());
        qputenv("KELDRA_SCHEDULER", ("dir:" + f.home.Scheduler()).c_str());
    }

    void runJobNowAsksTheSchedulerAndShowsNothing() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        const size_t logBefore = testing_support::ReadFile(LogFilePath()).size();
        window.RunJobNow();  // job 1 was never saved: the scheduler has no such item
        const std::string log = testing_support::ReadFile(LogFilePath()).substr(logBefore);
        QVERIFY2(log.find("Cannot open the scheduled run \"Keldra #1\"") != std::string::npos, log.c_str());
        QVERIFY(f.answers.boxes.isEmpty());
    }

    void switchingJobsAsksOnlyAfterAChange_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes saves the old job") << "Yes";
        QTest::newRow("No keeps the name in memory only") << "No";
    }
    void switchingJobsAsksOnlyAfterAChange() {
        QFETCH(QString, answer);
        uitest::WindowFixture f(kTwoJobs);
        f.Open();
        f.ClickJob(1);
        QVERIFY(f.answers.boxes.isEmpty());
        QCOMPARE(f.settings->currentJobNumber, 2);
        f.ClickJob(0);
        QVERIFY(f.answers.boxes.isEmpty());

        Rename(f, "Daily Work");
        QVERIFY(f.settings->modified);
        f.answers.QueueButton(answer);
        f.ClickJob(1);
        QCOMPARE(f.answers.boxes, QStringList{kQuestion});
        // Either answer lets the switch go ahead and clears the modified flag. The new name stays
        // in the list even after No; it is the file that tells the two answers apart.
        QCOMPARE(f.settings->currentJobNumber, 2);
        QVERIFY(!f.settings->modified);
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Daily Work"));
        QCOMPARE(f.Backup().General()->NameBox()->text(), QString("Photos"));
        if (answer == "Yes") {
            QCOMPARE(f.Ini("Jobs", "1"), std::string("Daily Work"));
            // 7200 is the default time. The key under Job1Schedule and none under Job2Schedule
            // show that the save was made for the job being left, not for the one just clicked.
            QCOMPARE(f.Ini("Job1Schedule", "Time"), std::string("7200"));  // under its own number
            QCOMPARE(f.Ini("Job2Schedule", "Time"), std::string("<absent>"));
        } else {
            QCOMPARE(f.Ini("Jobs", "1"), std::string("Daily work"));
            f.window->SaveCommand();  // nothing is modified: nothing written
            QCOMPARE(f.Ini("Jobs", "1"), std::string("Daily work"));
        }
    }

    // The option follows the selected job and is saved with it; a job
    // without it keeps no key.
    void skipDotNamesIsShownPerJobAndSavedWithIt() {
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job2]\nSkipDotNames=1\n");
        f.Open();
        QCheckBox* box = f.Backup().General()->SkipDotNamesBox();
        QCOMPARE(box->text(), QString("Skip names beginning with a dot"));
        QVERIFY(!box->isChecked());
        f.ClickJob(1);
        QVERIFY(box->isChecked());
        // Filling the page on a switch ticks the box by program; that must not pass for an edit,
        // or a mere look at this job would end in a save question.
        QVERIFY(!f.settings->modified);
        box->click();
        QVERIFY(f.settings->modified);
        f.window->SaveCommand();
        // Unticking removes the key; no 0 is written.
        QCOMPARE(f.Ini("Job2", "SkipDotNames"), std::string("<absent>"));
        f.ClickJob(0);
        box->click();
        f.window->SaveCommand();
        QCOMPARE(f.Ini("Job1", "SkipDotNames"), std::string("1"));
        // Goes through both jobs once more to show that the box follows the job and not the last
        // click.
        f.ClickJob(1);
        QVERIFY(!box->isChecked());
        f.ClickJob(0);
        QVERIFY(box->isChecked());
    }

    // The codec follows the selected job; zlib jobs keep no key.
    void compressionIsChosenPerJobAndSavedWithIt() {
        uitest::WindowFixture f(std::string(kTwoJobs) + "[Job2]\nCompression=zstd\n");
        f.Open();
        QComboBox* box = f.Backup().General()->CompressionBox();
        // A job without the key shows zlib. In the box zlib is row 0 and zstd row 1, the indexes
        // used below.
        QCOMPARE(box->currentText(), QString("zlib"));
        f.ClickJob(1);
        QCOMPARE(box->currentText(), QString("zstd"));
        QVERIFY(!f.settings->modified);
        f.ClickJob(0);
        box->setCurrentIndex(1);
        QVERIFY(f.settings->modified);
        f.window->SaveCommand();
        QCOMPARE(f.Ini("Job1", "Compression"), std::string("zstd"));
        QCOMPARE(f.Ini("Job2", "Compression"), std::string("zstd"));
        f.ClickJob(1);
        box->setCurrentIndex(0);
        f.window->SaveCommand();
        QCOMPARE(f.Ini("Job2", "Compression"), std::string("zlib"));
        f.ClickJob(0);
        QCOMPARE(box->currentText(), QString("zstd"));
    }

    void renamingComparesWithCase() {
        uitest::WindowFixture f;
        f.Open();
        QVERIFY(!f.settings->modified);  // showing the name is no change
        Rename(f, "sample");
        QVERIFY(f.settings->modified);
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("sample"));
        int32_t number = 0;
        std::string name;
        // Looks behind the list widget: the change must also have reached the settings' own job
        // table, where row 0 is the first job.
        f.settings->jobs.Get(0, number, name);
        QCOMPARE(name, std::string("sample"));
    }

    // Every way out asks about unsaved changes, and only about those.
    void closingAsksAboutUnsavedChanges_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("changed");
        for (const char* how : {"close", "exit", "escape"}) {
            // Three ways out, with and without a change, give six rows. newRow copies the name, so
            // the temporary string may go at the end of the statement.
            QTest::newRow((std::string(how) + " after a change").c_str()) << how << true;
            QTest::newRow((std::string(how) + " without one").c_str()) << how << false;
        }
    }
    void closingAsksAboutUnsavedChanges() {
        QFETCH(QString, how);
        QFETCH(bool, changed);
        uitest::WindowFixture f(kTwoJobs);
        MainWindow& window = f.Open();
        if (changed) Rename(f, "Renamed");
        // Queued in both cases; without a change it is left unused, as the empty list of boxes
        // shows below.
        f.answers.QueueButton("Yes");
        if (how == "close") window.close();
        else if (how == "exit") window.Exit();
        else QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        QCOMPARE(f.answers.boxes, changed ? QStringList{kQuestion} : QStringList{});
        QCOMPARE(f.Ini("Jobs", "1"), std::string(changed ? "Renamed" : "Daily work"));
    }

    void saveWithoutAnAccountAsksForIt() {
        uitest::WindowFixture f;
        f.settings->runAsUser.clear();
        MainWindow& window = f.Open();
        Rename(f, "Nightly");
        f.answers.QueueDialog([](QDialog& dialog) {
            QList<QLineEdit*> boxes = dialog.findChildren<QLineEdit*>();
            // The test tells the two boxes apart by their order, account first and password
            // second; the echo mode check confirms the second.
            QCOMPARE(boxes.size(), 2);
            // The trailing blanks matter: the file must hold "ann" without them.
            QTest::keyClicks(boxes[0], "ann  ");
            QTest::keyClicks(boxes[1], "pw");
            QCOMPARE(boxes[1]->echoMode(), QLineEdit::Password);
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        window.SaveCommand();
        QCOMPARE(f.answers.dialogs, QStringList{"Run Jobs as user"});
        QCOMPARE(f.Ini("Options", "RunAsUser"), std::string("ann"));
        QVERIFY(f.Ini("Options", "RunAsPassword") != "pw");  // scrambled, never in clear
        // The new job name is in the file too, so the save went on once the account was given.
        QCOMPARE(f.Ini("Jobs", "1"), std::string("Nightly"));
    }

    void theMenusHoldTheCommands() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        QStringList items;
        for (QAction* menu : window.menuBar()->actions()) {
            items << menu->text();
            for (QAction* item : menu->menu()->actions())
                if (!item->isSeparator()) items << "  " + item->text();
        }
        QCOMPARE(items, (QStringList{"&File", "  New Job...", "  Duplicate Job...", "  Delete Job...",
                                     "  Save", "  Run Job Now", "  Stop Job", "  E&xit", "&Edit",
                                     "  Run Jobs As...", "&Help", "  &About"}));
    }

    // cron runs a line as the crontab's owner: no account is shown or asked for.
    void withCronNoAccountIsAskedFor() {
        uitest::WindowFixture f;
        f.settings->runAsUser.clear();
        // Set while the window is built, because the menus are made then: with cron there is no
        // Edit menu, whose one command is Run Jobs As.
        qputenv("KELDRA_SCHEDULER", "cron");
        MainWindow& window = f.Open();
        qputenv("KELDRA_SCHEDULER", ("dir:" + f.home.Scheduler()).c_str());
        QStringList menus;
        for (QAction* menu : window.menuBar()->actions()) menus << menu->text();
        QCOMPARE(menus, (QStringList{"&File", "&Help"}));
        qputenv("KELDRA_SCHEDULER", "cron");
        f.settings->SaveFile(&window);  // writes the file and prepares the task, runs no crontab
        qputenv("KELDRA_SCHEDULER", ("dir:" + f.home.Scheduler()).c_str());
        QVERIFY(f.answers.dialogs.isEmpty());
    }

    void aRightClickBesideTheJobsIsLogged() {
        uitest::WindowFixture f;
        f.Open();
        QListWidget* list = f.Backup().JobList();
        // Five pixels in from the lower right corner lies below the sole row, so no item is there.
        const QPoint empty(list->viewport()->width() - 5, list->viewport()->height() - 5);
        // The signal is emitted by hand at chosen points, first beside the row, then in its
        // middle; the log tells how each point was judged.
        emit list->customContextMenuRequested(empty);
        emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        const std::string log = testing_support::ReadFile(LogFilePath());
        QVERIFY(log.find("RCLICK off item") != std::string::npos);
        QVERIFY(log.find("RCLICK on item") != std::string::npos);
    }

    void theSplitterStartsAtAThirdAndEscapeOnlyCancelsItsDrag() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        SplitterControl* splitter = f.Backup().Splitter();
        SplitSettings horizontal;
        splitter->GetSplit(nullptr, &horizontal);
        QCOMPARE(horizontal.position, splitter->height() / 3);
        QCOMPARE(horizontal.minBefore, 32);
        // The pages are never squashed below their least height.
        QVERIFY(horizontal.minAfter >= std::max(64, f.Backup().JobTabs()->minimumSizeHint().height()));
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, so one is added
        // to get the pixel where the bar begins.
        QCOMPARE(f.Backup().JobList()->geometry().bottom() + 1, horizontal.position);

        QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(20, horizontal.position));
        QTest::mouseMove(splitter, QPoint(20, horizontal.position + 40));
        // The key goes to the splitter in the middle of a drag and has to be used up there: sent
        // to the window, Escape closes it, as closingAsksAboutUnsavedChanges shows.
        QTest::keyClick(splitter, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QVERIFY(!splitter->Dragging());
        // The release comes 40 pixels below the start, and after the cancel it must not move the
        // bar there.
        QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(20, horizontal.position + 40));
        SplitSettings after;
        splitter->GetSplit(nullptr, &after);
        QCOMPARE(after.position, horizontal.position);
    }

    void shrinkingATallWindowKeepsBothPanesInView() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        SplitterControl* splitter = f.Backup().Splitter();
        // Tall first, then small: a bar left at a third of 900 pixels, about 300, would leave next
        // to nothing for the lower pane at 350. Handling events after each step lets the layout
        // run before the next.
        window.resize(450, 900);
        QCoreApplication::processEvents();
        window.resize(450, 350);
        QCoreApplication::processEvents();
        QRect top, bottom;
        QVERIFY(splitter->GetPaneRect(0, top));
        QVERIFY(splitter->GetPaneRect(2, bottom));
        QVERIFY2(top.height() >= 32, qPrintable(QString::number(top.height())));
        QVERIFY2(bottom.height() >= 64, qPrintable(QString::number(bottom.height())));
        QVERIFY(bottom.bottom() < splitter->height());
        QCOMPARE(f.Backup().JobTabs()->geometry(), bottom);
        // The bar follows the window: still at about a third.
        SplitSettings horizontal;
        splitter->GetSplit(nullptr, &horizontal);
        // Two pixels of leeway allow for rounding as the bar's position is scaled.
        QVERIFY(std::abs(horizontal.position - splitter->height() / 3) <= 2);
    }

    void aClickBesideTheJobsKeepsTheJobSelected() {
        uitest::WindowFixture f(kTwoJobs);
        f.Open();
        f.ClickJob(1);
        QListWidget* list = f.Backup().JobList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(list->viewport()->width() - 5, list->viewport()->height() - 5));
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
        QCOMPARE(f.Backup().SelectedListIndex(), 1);
        // The rename shows why the selection matters: it must still reach the job at row 1, in the
        // list and in the settings.
        Rename(f, "Holidays");
        QCOMPARE(list->item(1)->text(), QString("Holidays"));
        int32_t number = 0;
        std::string name;
        f.settings->jobs.Get(1, number, name);
        QCOMPARE(name, std::string("Holidays"));
        QVERIFY(f.answers.boxes.isEmpty());
    }

    void clearingTheNameSaysAJobNeedsOne() {
        uitest::WindowFixture f;
        f.Open();
        QLineEdit* box = f.Backup().General()->NameBox();
        QLabel* refusal = f.Backup().General()->NameRefusal();
        QVERIFY(refusal->isHidden());
        box->selectAll();
        // Delete on the selected text empties the box in one step. The empty name is refused: list
        // and settings keep "Sample" and nothing counts as modified.
        QTest::keyClick(box, Qt::Key_Delete);
        QVERIFY(!refusal->isHidden());
        QCOMPARE(refusal->text(), QString("A job needs a name: it keeps the name \"Sample\"."));
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Sample"));
        QVERIFY(!f.settings->modified);
        QTest::keyClicks(box, "Weekly");
        QVERIFY(refusal->isHidden());
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Weekly"));
    }

    // The first size shows every page whole; made small, the schedule
    // scrolls and dragging the bar down leaves the pages their least height.
    void theFirstSizeFitsEveryPage() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        QCOMPARE(window.frameGeometry().size(), QSize(640, 660));
        for (int page = 0; page < BackupPage::kJobPages; ++page) {
            f.ShowJobPage(page);
            QCoreApplication::processEvents();
        }
        QScrollArea* scroll = nullptr;
        // Climbs from the schedule page through its parents and stops at the first QScrollArea,
        // the one whose scroll bars are checked below.
        for (QWidget* w = f.Backup().Schedule(); w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea*>(w);
        QVERIFY(scroll);
        f.ShowJobPage(BackupPage::kSchedule);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());

        window.resize(450, 350);
        QCoreApplication::processEvents();
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());  // high, but
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());  // not too wide
        SplitterControl* splitter = f.Backup().Splitter();
        SplitSettings horizontal;
        splitter->GetSplit(nullptr, &horizontal);
        QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(20, horizontal.position));
        // Drags the bar to two pixels above the lower edge, far past what the pages allow; the
        // lower pane has to keep the least height of its tabs all the same.
        QTest::mouseMove(splitter, QPoint(20, splitter->height() - 2));
        QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, QPoint(20, splitter->height() - 2));
        QRect bottom;
        QVERIFY(splitter->GetPaneRect(2, bottom));
        QVERIFY2(bottom.height() >= f.Backup().JobTabs()->minimumSizeHint().height(),
                 qPrintable(QString::number(bottom.height())));
    }

    void switchingPagesClearsTheStatusBar() {
        uitest::WindowFixture f;
        MainWindow& window = f.Open();
        window.SetStatusText("Restored 3 files");
        f.ClickTab(window.Tabs(), MainWindow::kRestore);
        QCOMPARE(window.StatusText(), QString());
        window.SetStatusText("x");
        f.ClickTab(window.Tabs(), MainWindow::kBackup);
        f.ShowJobPage(BackupPage::kLog);
        QCOMPARE(window.StatusText(), QString());
    }

    void theWindowKeepsItsPlace() {
        uitest::WindowFixture f;
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QRect placed;
        {
            MainWindow& window = f.Open();
            QCOMPARE(window.frameGeometry().size(), QSize(640, 660));
            // Without a stored place the window is centred: on a 1920 by 1080 screen its corner is
            // at (640, 210).
            QCOMPARE(window.frameGeometry().topLeft(),
                     QPoint((screen.width() - 640) / 2, (screen.height() - 660) / 2));
            window.setGeometry(40, 30, 500, 400);
            // setGeometry places the area inside the frame, while frameGeometry includes the
            // frame, so the value to compare with is read from the window.
            placed = window.frameGeometry();
            window.Exit();
        }
        // Destroys the window so that the next Open builds a new one, which can know the old place
        // only from what was stored.
        f.window.reset();
        {
            MainWindow& window = f.Open();
            QCOMPARE(window.frameGeometry(), placed);
            window.showMaximized();
            window.Exit();  // a maximized window leaves the stored place alone
        }
        f.window.reset();
        QCOMPARE(f.Open().frameGeometry(), placed);
        // The window has to leave before the rectangle below is stored; its own place would
        // otherwise overwrite that rectangle on the way out.
        f.window->Exit();
        f.window.reset();

        // An empty stored rectangle: the top-left corner, at most 640 wide.
        RegistrySettings::SaveWindowPosition(StoredRect({10, 10, 5, 300}), "WindowPosition", false);
        MainWindow& window = f.Open();
        QCOMPARE(window.frameGeometry().topLeft(), QPoint(0, 0));
        // On an 800 by 600 screen this gives 640 wide and 350 high, since half the height, 300, is
        // below the least height. On a screen 1080 high it would be 540.
        QCOMPARE(window.frameGeometry().width(), std::min(screen.width(), 640));
        QCOMPARE(window.frameGeometry().height(), std::max(screen.height() / 2, 350));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
