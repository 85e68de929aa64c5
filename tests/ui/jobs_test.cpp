// Jobs made, copied and removed in the window, and where their backups go.
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTimeEdit>

#include "app/job_runner.h"
#include "config/dir_scheduler.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_reader.h"
#include "ui/first_run_guide.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/general_page.h"

namespace {

// Jobs 1 and 3: a new job takes number 2.
const char* const kJobsOneAndThree =
    "[Jobs]\n1=Daily work\n3=Photos\n"
    "[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n"
    "[Job1]\nDirectory=/srv/daily\nSkipDotNames=1\n"
    "[Job1Selections]\n1=1,home\\ann\n"
    "[Job1Schedule]\nTime=3600\n";

// Queues the answer ahead of the command that opens the dialog, because that command does not
// return until the dialog has closed. The name is captured by value: the lambda runs after this
// function has returned. Without a name box the lambda leaves early and does not accept the
// dialog.
void AnswerName(uitest::WindowFixture& f, const QString& name) {
    f.answers.QueueDialog([name](QDialog& dialog) {
        QLineEdit* box = dialog.findChild<QLineEdit*>();
        QVERIFY(box);
        box->setText(name);
        dialog.accept();
    });
}

// The directory scheduler keeps a file named after the job's number, so neither the job's name nor
// its row in the list matters here.
bool WorkItemExists(uitest::WindowFixture& f, int number) {
    return testing_support::FileExists(DirWorkItemPath(f.home.Scheduler(), "Keldra #" + std::to_string(number)));
}

// SaveCommand returns while the schedule is still being updated. The wait has to come before a
// test looks for a work item, since the file may not be there yet.
void SaveAndWait(uitest::WindowFixture& f) {
    f.window->SaveCommand();
    QTRY_VERIFY(!f.window->SavingSchedule());
}

}  // namespace

class JobsTest : public QObject {
    Q_OBJECT

private slots:
    void aNewJobTakesTheLowestFreeNumberAndStartsEmpty() {
        uitest::WindowFixture f(kJobsOneAndThree);
        f.Open();
        AnswerName(f, "Music");
        f.window->NewJob();
        QCOMPARE(f.answers.dialogs, QStringList{"New Job"});
        QCOMPARE(f.Backup().JobList()->count(), 3);
        // The new job goes to the end of the list although its number lies between the two others:
        // row 2 holds job 2, row 1 holds job 3.
        QCOMPARE(f.Backup().JobList()->item(2)->text(), QString("Music"));
        QCOMPARE(f.Backup().SelectedListIndex(), 2);
        QCOMPARE(f.settings->currentJobNumber, 2);
        QCOMPARE(f.Backup().General()->NameBox()->text(), QString("Music"));
        QVERIFY(f.Backup().General()->DestinationBox()->text().isEmpty());
        // Job 1 has a selection and was the selected job a moment ago; none of it may carry over.
        QVERIFY(f.settings->selections.empty());
        QVERIFY(f.settings->modified);  // a new job is an unsaved change
        SaveAndWait(f);
        QCOMPARE(f.Ini("Jobs", "2"), std::string("Music"));
        QCOMPARE(f.Ini("Jobs", "3"), std::string("Photos"));
        // 7200 seconds after midnight is 02:00, the time a job gets when nobody sets one.
        QCOMPARE(f.Ini("Job2Schedule", "Time"), std::string("7200"));
        QCOMPARE(f.Ini("Job2", "Directory"), std::string("<absent>"));
        QCOMPARE(f.Ini("Job2", "SkipCacheDirectories"), std::string("1"));  // made in the window
        QVERIFY(WorkItemExists(f, 2));
    }

    void cancellingTheNameAddsNothing() {
        uitest::WindowFixture f(kJobsOneAndThree);
        f.Open();
        f.window->NewJob();  // nothing queued: the dialog is cancelled
        QCOMPARE(f.Backup().JobList()->count(), 2);
        QVERIFY(!f.settings->modified);
    }

    void aDuplicateCopiesTheJobAsItStands() {
        uitest::WindowFixture f(kJobsOneAndThree);
        f.Open();
        // The copy has to come from the window's state, not from the file, which still says
        // /srv/daily. The trailing slash is dropped on the way: "/srv/other/" is read back as
        // "/srv/other".
        f.Backup().General()->SetDestination("/srv/other/");  // unsaved, and copied
        f.answers.QueueButton("No");  // the question for job 1's edit
        f.answers.QueueDialog([](QDialog& dialog) {
            QCOMPARE(dialog.findChild<QLineEdit*>()->text(), QString("Copy of Daily work"));
            dialog.accept();
        });
        f.window->DuplicateJob();
        QCOMPARE(f.settings->currentJobNumber, 2);
        QCOMPARE(f.Backup().General()->DestinationBox()->text(), QString("/srv/other"));
        SaveAndWait(f);
        QCOMPARE(f.Ini("Jobs", "2"), std::string("Copy of Daily work"));
        QCOMPARE(f.Ini("Job2Selections", "1"), std::string("1,home\\ann"));
        QCOMPARE(f.Ini("Job2Schedule", "Time"), std::string("3600"));
        QCOMPARE(f.Ini("Job2", "Directory"), std::string("/srv/other"));
        QCOMPARE(f.Ini("Job2", "SkipDotNames"), std::string("1"));
        QCOMPARE(f.Ini("Job1", "Directory"), std::string("/srv/daily"));  // answered No
    }

    void deletingAJobAsksAndKeepsItsBackups_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes removes it") << "Yes";
        QTest::newRow("No keeps it") << "No";
    }
    void deletingAJobAsksAndKeepsItsBackups() {
        QFETCH(QString, answer);
        uitest::WindowFixture f(kJobsOneAndThree);
        f.Open();
        SaveAndWait(f);  // nothing modified: no work item yet
        // Save does nothing for unmodified settings, so the flag is set by hand to get a work item
        // without editing a job.
        f.settings->modified = true;
        SaveAndWait(f);
        QVERIFY(WorkItemExists(f, 1));
        f.answers.QueueButton(answer);
        f.window->DeleteJob();
        QCOMPARE(f.answers.boxes.size(), 1);
        QVERIFY2(f.answers.boxes[0].startsWith("Delete Job|Delete the job \"Daily work\"?"),
                 qPrintable(f.answers.boxes[0]));
        QVERIFY(f.answers.boxes[0].contains("they stay in /srv/daily."));
        // Deleting a job also removes its work item, and that goes on in the background as with a
        // save, so the wait comes before the checks.
        QTRY_VERIFY(!f.window->SavingSchedule());
        if (answer == "No") {
            QCOMPARE(f.Backup().JobList()->count(), 2);
            QCOMPARE(f.Ini("Jobs", "1"), std::string("Daily work"));
            QVERIFY(WorkItemExists(f, 1));
            return;
        }
        QCOMPARE(f.Backup().JobList()->count(), 1);
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Photos"));
        QCOMPARE(f.settings->currentJobNumber, 3);
        // All three sections must go with the job: the number is given out again below, and
        // leftovers would then pass to the new job.
        for (const char* section : {"Job1", "Job1Selections", "Job1Schedule"})
            QCOMPARE(platform::GetProfileKeys(f.SettingsPath(), section).size(), size_t{0});
        QCOMPARE(f.Ini("Jobs", "1"), std::string("<absent>"));
        QCOMPARE(f.Ini("Jobs", "3"), std::string("Photos"));
        QVERIFY(!WorkItemExists(f, 1));
        // The last job stays.
        f.window->DeleteJob();
        // Still the one box from before: with a single job left, the command neither asks nor
        // removes.
        QCOMPARE(f.answers.boxes.size(), 1);
        QCOMPARE(f.Backup().JobList()->count(), 1);
        // Its number is free again.
        AnswerName(f, "Again");
        f.window->NewJob();
        QCOMPARE(f.settings->currentJobNumber, 1);
        QVERIFY(f.settings->selections.empty());
    }

    // The destination is made for its owner alone when the job is saved.
    void aChosenDestinationIsCreatedPrivate() {
        uitest::WindowFixture f(kJobsOneAndThree);
        f.Open();
        const std::string destination = f.home.Root() + "/disk/backups";
        // The lambda may hold destination by reference, since the click below runs the dialog to
        // its end while the variable lives.
        f.answers.QueueDialog([&](QDialog& dialog) {
            auto* chooser = qobject_cast<QFileDialog*>(&dialog);
            QVERIFY(chooser);
            QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
            // A chooser in Directory mode accepts an existing folder, so the folder is made before
            // it is selected.
            testing_support::MakeDirectories(destination);
            chooser->setDirectory(QString::fromStdString(destination));
            chooser->selectFile(QString::fromStdString(destination));
            dialog.accept();  // the chooser checks the selection first
        });
        f.Backup().General()->BrowseButton()->click();
        QCOMPARE(f.answers.dialogs, QStringList{"Back up to"});
        QCOMPARE(f.Backup().General()->DestinationBox()->text(), QString::fromStdString(destination));
        QVERIFY(f.settings->modified);

        // Neither "new" nor "set" exists yet, so saving has to make both levels.
        const std::string fresh = f.home.Root() + "/disk/new/set";
        QLineEdit* box = f.Backup().General()->DestinationBox();
        box->setText(QString::fromStdString(fresh));
        // setText does not emit editingFinished, so the signal is sent by hand, as if the user had
        // left the box.
        emit box->editingFinished();
        SaveAndWait(f);
        QCOMPARE(f.Ini("Job1", "Directory"), fresh);
        struct stat status {};
        QCOMPARE(::stat(fresh.c_str(), &status), 0);
        // The mask keeps the permission bits and drops the file type. 0700 is full access for the
        // owner and none for group or others; the u suffix matches the unsigned mode, as QCOMPARE
        // wants two values of one type.
        QCOMPARE(status.st_mode & 0777, 0700u);
    }

    void aDestinationThatCannotSurviveIsWarnedAbout_data() {
        QTest::addColumn<QString>("selected");     // below the test's root
        QTest::addColumn<QString>("destination");  // below the test's root
        QTest::addColumn<QString>("warning");      // the start of it, or empty
        QTest::newRow("inside a selection") << "data" << "data/backups" << "The backup folder lies inside";
        QTest::newRow("beside it on the same disk") << "data" << "backups" << "The backup folder is on the same disk";
        QTest::newRow("no selection") << "" << "backups" << "";
    }
    void aDestinationThatCannotSurviveIsWarnedAbout() {
        QFETCH(QString, selected);
        QFETCH(QString, destination);
        QFETCH(QString, warning);
        uitest::WindowFixture f("[Jobs]\n1=Work\n[Drives]\n1=C:\n");
        const std::string root = f.home.Root();
        if (!selected.isEmpty()) {
            // The selection is stored without drive and leading slash, and with backslashes. With
            // a root of /tmp/t, "C:/tmp/t/data" loses its first three characters and becomes
            // "tmp\t\data".
            const std::string stored = "C:" + root + "/" + selected.toStdString();
            std::string relative = stored.substr(3);
            for (char& c : relative)
                if (c == '/') c = '\\';
            // The root is known only once the fixture exists, so the settings file is written a
            // second time, before the window opens.
            testing_support::WriteFile(f.SettingsPath(), "[Jobs]\n1=Work\n[Drives]\n1=C:\n[Job1Selections]\n1=1," + relative + "\n");
        }
        f.Open();
        f.ShowJobPage(BackupPage::kGeneral);
        f.Backup().General()->SetDestination(QString::fromStdString(root + "/" + destination.toStdString()));
        QLabel* shown = f.Backup().General()->DestinationWarning();
        if (warning.isEmpty()) {
            QVERIFY(shown->isHidden());
        } else {
            QVERIFY(!shown->isHidden());
            QVERIFY2(shown->text().startsWith(warning), qPrintable(shown->text()));
        }
    }

    // A fresh settings file: the guide sets up the home folder, a folder on
    // another disk and a time; saved, the job is scheduled and runs.
    void theFirstRunGuideMakesAJobThatRuns() {
        uitest::WindowFixture f;
        const std::string home = f.home.Root() + "/ann";
        testing_support::MakeDirectories(home);
        testing_support::WriteFile(home + "/letter.txt", "Dear Sir");
        testing_support::WriteFile(home + "/.profile", "hidden, and backed up");
        const QByteArray savedHome = qgetenv("HOME");
        // HOME leads to the test's folder while the guide runs, so the guide offers that folder
        // instead of the real home. The old value is put back as soon as the guide has closed.
        qputenv("HOME", home.c_str());
        const std::string destination = f.home.Root() + "/disk/backups";
        f.Open();
        f.answers.QueueDialog([&](QDialog& dialog) {
            auto* guide = qobject_cast<FirstRunGuide*>(&dialog);
            QVERIFY(guide);
            QVERIFY(guide->HomeBox()->isChecked());
            // The destination is first set inside the home folder to bring up the warning, then to
            // a folder outside it, with which the guide is saved.
            guide->DestinationBox()->setEditText(QString::fromStdString(home + "/backups"));
            QVERIFY(!guide->Warning()->isHidden());  // inside what it backs up
            guide->DestinationBox()->setEditText(QString::fromStdString(destination));
            guide->NameBox()->setText("Ann's files");
            guide->TimeBox()->setTime(QTime(3, 30));
            guide->FullDayBox()->setCurrentIndex(6);  // Sunday
            QVERIFY(guide->SaveButton()->isEnabled());
            guide->SaveButton()->click();
        });
        QVERIFY(f.window->OfferFirstRunGuide());
        qputenv("HOME", savedHome);
        QCOMPARE(f.answers.dialogs, QStringList{"Set up your backup"});
        QTRY_VERIFY(!f.window->SavingSchedule());
        QCOMPARE(f.Backup().JobList()->item(0)->text(), QString("Ann's files"));
        QCOMPARE(f.Ini("Jobs", "1"), std::string("Ann's files"));
        std::string relative = home.substr(1);
        for (char& c : relative)
            if (c == '/') c = '\\';
        QCOMPARE(f.Ini("Job1Selections", "1"), "1," + relative);
        QCOMPARE(f.Ini("Job1", "Directory"), destination);
        QCOMPARE(f.Ini("Job1", "SkipDotNames"), std::string("<absent>"));
        QCOMPARE(f.Ini("Job1", "SkipCacheDirectories"), std::string("1"));
        // 03:30 is 3 * 3600 + 30 * 60 = 12600 seconds.
        QCOMPARE(f.Ini("Job1Schedule", "Time"), std::string("12600"));
        // Day index 6 sets bit 6, 1 << 6 = 64, for the full backup. The other six days make up the
        // incremental mask: 127 - 64 = 63.
        QCOMPARE(f.Ini("Job1Schedule", "FullWeekdays"), std::string("64"));
        QCOMPARE(f.Ini("Job1Schedule", "IncrementalWeekdays"), std::string("63"));
        QVERIFY(WorkItemExists(f, 1));
        QVERIFY(!f.settings->modified);
        QVERIFY(!f.window->OfferFirstRunGuide());  // no longer a first start

        // Starts as true, so the check below passes only if the run itself clears it.
        bool failed = true;
        QVERIFY(RunScheduledJob("1", &failed));
        QVERIFY(!failed);
        CatalogReader catalog;
        QVERIFY(catalog.Open(CatalogPathOf(destination, "Ann's files")));
        QStringList stored;
        CatalogRecord row;
        // Seek places the reader and Next steps on until it reports no further record; the file
        // names are collected on the way.
        for (bool more = catalog.Seek("", row); more; more = catalog.Next(row))
            stored << QString::fromStdString(row.file);
        QVERIFY2(stored.contains(QString::fromStdString("C:\\" + relative + "\\letter.txt")),
                 qPrintable(stored.join('\n')));
        QVERIFY(stored.contains(QString::fromStdString("C:\\" + relative + "\\.profile")));
    }

    void theGuideCanBeClosed() {
        uitest::WindowFixture f;
        f.Open();
        // False means that no job was made; the unmodified settings and the absent file below
        // confirm it.
        QVERIFY(!f.window->OfferFirstRunGuide());  // nothing queued: closed
        QCOMPARE(f.answers.dialogs, QStringList{"Set up your backup"});
        QVERIFY(!f.settings->modified);
        QVERIFY(!testing_support::FileExists(f.SettingsPath()));
    }
};

QTEST_MAIN(JobsTest)
#include "jobs_test.moc"
