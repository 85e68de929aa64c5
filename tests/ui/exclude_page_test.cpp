// The Exclude page, the retention boxes of the Schedule page, the greyed
// items of the Selections tree and the preview, driven as a person would.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/job_runner.h"
#include "platform/stored_path.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/exclude_page.h"
#include "ui/schedule_page.h"
#include "ui/selections_page.h"

namespace {

// The two texts are left open at the end: tests append [Job1] and further sections. Job 1 of the
// [Jobs] list has its keys in sections whose names start with Job1.
const std::string kJob = "[Options]\nRunAsUser=BACKUPUSER\n[Jobs]\n1=Daily\n";
const std::string kOneJob = kJob + "[Drives]\n1=C:\n";

// Saving can go on after SaveCommand returns. QTRY_VERIFY handles events until it has finished;
// reading the file's keys earlier could still show the old ones.
void SaveAndWait(uitest::WindowFixture& f) {
    f.window->SaveCommand();
    QTRY_VERIFY(!f.window->SavingSchedule());
}

// "Section/Key=value" for each key of `expected`, "<absent>" for none.
void CompareKeys(uitest::WindowFixture& f, const QStringList& expected) {
    for (const QString& entry : expected) {
        // For Job1/Exclude1=*.tmp the section is Job1, the key Exclude1 and the value *.tmp. The
        // value is all that follows the first equals sign, so it may hold more of them.
        const QString key = entry.section('=', 0, 0);
        const std::string value = entry.section('=', 1).toStdString();
        QCOMPARE(f.Ini(key.section('/', 0, 0).toStdString(), key.section('/', 1).toStdString()), value);
    }
}

// Finds a direct child by its text in column 0; null when there is none, which is also the result
// while a directory has not been listed yet.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// Types `text` into the box as keys, Return for each line break.
void Type(QWidget* box, const QString& text) {
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Return goes before each line but the first, so a text that starts with a line break
        // opens a new line first, as the tree test needs.
        if (i > 0) QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, lines[i]);
    }
}

// An item counts as greyed when a foreground colour is set on it, whatever the colour; unmarked
// items carry none.
bool Greyed(QTreeWidgetItem* item) { return item->data(0, Qt::ForegroundRole).isValid(); }

}  // namespace

class ExcludePageTest : public QObject {
    Q_OBJECT

private slots:
    void thePageShowsTheJobsKeys_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("caches");
        QTest::addColumn<int>("limit");  // 0: the box unticked
        QTest::newRow("older file") << "" << "" << false << 0;
        QTest::newRow("every key") << "Exclude1=*.tmp\nExclude2=node_modules/\nSkipCacheDirectories=1\n"
                                      "SkipLargerThanMB=50\n"
                                   << "*.tmp\nnode_modules/" << true << 50;
    }
    void thePageShowsTheJobsKeys() {
        QFETCH(QString, keys);
        uitest::WindowFixture f(kOneJob + "[Job1]\n" + keys.toStdString());
        f.Open();
        f.ShowJobPage(BackupPage::kExclude);
        ExcludePage* page = f.Backup().Exclude();
        QFETCH(QString, shown);
        QFETCH(bool, caches);
        QFETCH(int, limit);
        QCOMPARE(page->Patterns()->toPlainText(), shown);
        QCOMPARE(page->SkipCacheDirectoriesBox()->isChecked(), caches);
        QCOMPARE(page->SkipLargerBox()->isChecked(), limit > 0);
        QCOMPARE(page->LargerThanBox()->isEnabled(), limit > 0);
        if (limit > 0) QCOMPARE(page->LargerThanBox()->value(), limit);
        QVERIFY(!f.settings->modified);  // showing is no edit
    }

    void editsAreSavedAsTheKeys_data() {
        QTest::addColumn<QString>("keys");
        // QString() is null, and so differs from an empty text: null leaves the patterns alone,
        // while an empty one would clear them.
        QTest::addColumn<QString>("typed");  // null: the patterns stay
        QTest::addColumn<int>("caches");     // -1: the box stays
        QTest::addColumn<int>("limit");      // -1: stays, 0: unticked
        QTest::addColumn<QStringList>("expected");
        // A line of blanks saved as an empty key would end the rules there.
        QTest::newRow("rules typed, blank lines dropped")
            << "" << "*.tmp\n   \n name with space/ \nlast" << -1 << -1
            << QStringList{"Job1/Exclude1=*.tmp", "Job1/Exclude2=name with space/", "Job1/Exclude3=last",
                           "Job1/Exclude4=<absent>",
                           "Job1/SkipCacheDirectories=<absent>", "Job1/SkipLargerThanMB=<absent>"};
        // The remaining rules are numbered again from 1: b moves from Exclude2 to Exclude1, and
        // the old keys 2 and 3 must go, or they would be read as rules again.
        QTest::newRow("a rule removed leaves no key behind")
            << "Exclude1=a\nExclude2=b\nExclude3=c\n" << "b" << -1 << -1
            << QStringList{"Job1/Exclude1=b", "Job1/Exclude2=<absent>", "Job1/Exclude3=<absent>"};
        QTest::newRow("caches ticked") << "" << QString() << 1 << -1
                                       << QStringList{"Job1/SkipCacheDirectories=1"};
        // Unticking the caches writes 0, whereas taking off the size limit below removes its key.
        QTest::newRow("caches unticked on a job that had them")
            << "SkipCacheDirectories=1\n" << QString() << 0 << -1 << QStringList{"Job1/SkipCacheDirectories=0"};
        QTest::newRow("size limit set") << "" << QString() << -1 << 20 << QStringList{"Job1/SkipLargerThanMB=20"};
        QTest::newRow("size limit taken off")
            << "SkipLargerThanMB=20\n" << QString() << -1 << 0 << QStringList{"Job1/SkipLargerThanMB=<absent>"};
    }
    void editsAreSavedAsTheKeys() {
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(int, caches);
        QFETCH(int, limit);
        uitest::WindowFixture f(kOneJob + "[Job1]\n" + keys.toStdString());
        f.Open();
        f.ShowJobPage(BackupPage::kExclude);
        ExcludePage* page = f.Backup().Exclude();
        if (!typed.isNull()) {
            page->Patterns()->clear();
            Type(page->Patterns(), typed);
        }
        // A click toggles the box, so it is clicked just when its state differs from the wanted
        // one; -1 skips this.
        if (caches >= 0 && page->SkipCacheDirectoriesBox()->isChecked() != (caches == 1))
            page->SkipCacheDirectoriesBox()->click();
        if (limit >= 0) {
            if (page->SkipLargerBox()->isChecked() != (limit > 0)) page->SkipLargerBox()->click();
            if (limit > 0) page->LargerThanBox()->setValue(limit);
        }
        QVERIFY(f.settings->modified);
        SaveAndWait(f);
        QFETCH(QStringList, expected);
        CompareKeys(f, expected);
    }

    void aRuleThatIsNoRuleIsNamed() {
        uitest::WindowFixture f(kOneJob);
        f.Open();
        f.ShowJobPage(BackupPage::kExclude);
        ExcludePage* page = f.Backup().Exclude();
        // Rule 2 is a lone ! with nothing to take back, while ok/ is valid; the label counts rules
        // from 1.
        Type(page->Patterns(), "ok/\n!");
        // The label may appear with a delay, hence the waiting check. Once further typing turns
        // the rule into !ok/x, the label has to be gone at once.
        QTRY_VERIFY(page->ProblemLabel()->isVisible());
        QVERIFY2(page->ProblemLabel()->text().startsWith("Rule 2 is not used: "),
                 qPrintable(page->ProblemLabel()->text()));
        QTest::keyClicks(page->Patterns(), "ok/x");
        QVERIFY(!page->ProblemLabel()->isVisible());
    }

    // The boxes show the sets the run keeps, and one or two sets stay the
    // older option alone, so that files written for it read the same.
    void retentionFollowsTheRunsReading_data() {
        QTest::addColumn<QString>("keys");  // of [Job1Schedule] and [Job1], in that order
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        const QString make = "Job1Schedule/MakeBackupOfLastFull=";
        // With no keys two sets are shown. Three need KeepFullSets, and the copy option stays 1
        // beside it.
        QTest::newRow("older file with the copy: three sets")
            << "|" << 2 << "sets 3"
            << QStringList{make + "1", "Job1/KeepFullSets=3", "Job1/KeepHistoryGB=<absent>"};
        QTest::newRow("older file without the copy: the copy ticked")
            << "MakeBackupOfLastFull=0|" << 1 << "copy" << QStringList{make + "1", "Job1/KeepFullSets=<absent>"};
        // One set is the copy option at 0 and two sets are the option at 1; in both cases
        // KeepFullSets is removed, so the 5 does not remain.
        QTest::newRow("five sets down to one")
            << "|KeepFullSets=5" << 5 << "sets 1" << QStringList{make + "0", "Job1/KeepFullSets=<absent>"};
        QTest::newRow("five sets, the copy unticked")
            << "|KeepFullSets=5" << 5 << "copy" << QStringList{make + "0", "Job1/KeepFullSets=<absent>"};
        QTest::newRow("two sets are the copy") << "MakeBackupOfLastFull=0|" << 1 << "sets 2"
                                               << QStringList{make + "1", "Job1/KeepFullSets=<absent>"};
        QTest::newRow("a bound on the history")
            << "|" << 2 << "bound 50" << QStringList{make + "1", "Job1/KeepHistoryGB=50"};
        QTest::newRow("the bound taken off")
            << "|KeepHistoryGB=20" << 2 << "bound 0" << QStringList{"Job1/KeepHistoryGB=<absent>"};
    }
    void retentionFollowsTheRunsReading() {
        QFETCH(QString, keys);
        QFETCH(int, shown);
        QFETCH(QString, action);
        uitest::WindowFixture f(kOneJob + "[Job1Schedule]\n" + keys.section('|', 0, 0).toStdString() + "\n[Job1]\n" +
                                keys.section('|', 1).toStdString() + "\n");
        f.Open();
        f.ShowJobPage(BackupPage::kSchedule);
        SchedulePage* page = f.Backup().Schedule();
        QCOMPARE(page->FullSetsBox()->value(), shown);
        // The copy box is a second view of the number: ticked means two sets or more. A bound on
        // the history needs at least two sets, so its box is disabled for one.
        QCOMPARE(page->CopyOfLastFull()->isChecked(), shown >= 2);
        QCOMPARE(page->HistoryBoundBox()->isEnabled(), shown >= 2);
        const int number = action.section(' ', 1).toInt();
        if (action == "copy") {
            page->CopyOfLastFull()->click();
        } else if (action.startsWith("sets")) {
            page->FullSetsBox()->setValue(number);
        } else {
            // A bound of 0 stands for the box unticked: the file with KeepHistoryGB=20 starts
            // ticked, so the click takes it off.
            if (page->HistoryBoundBox()->isChecked() != (number > 0)) page->HistoryBoundBox()->click();
            if (number > 0) page->HistoryGBBox()->setValue(number);
        }
        // Whichever control was used, both must agree with the number the settings now work out:
        // after copy on five sets, FullSetsKept() is 1, the box reads 1 and the tick is gone.
        QCOMPARE(page->CopyOfLastFull()->isChecked(), f.settings->FullSetsKept() >= 2);
        QCOMPARE(page->FullSetsBox()->value(), f.settings->FullSetsKept());
        QVERIFY(f.settings->modified);
        SaveAndWait(f);
        QFETCH(QStringList, expected);
        CompareKeys(f, expected);
    }

    // The tree greys what the rules leave out as they are edited, with the
    // run's matcher: a name at any depth, a directory with all below it; a
    // selection of its own is walked and never greyed.
    void theTreeGreysWhatTheRulesLeaveOut() {
        testing_support::TempDir data;
        testing_support::MakeDirectories(data / "app/node_modules/lib");
        testing_support::WriteFile(data / "app/main.c", "int main;");
        testing_support::WriteFile(data / "scratch.tmp", "x");
        testing_support::WriteFile(data / "keep.txt", "k");
        uitest::WindowFixture f(kJob + "[DriveLetters]\nD=" + data.path() +
                                "\n[Drives]\n1=D:\n[Job1]\nExclude1=node_modules/\nExclude2=*.tmp\n");
        // The mapping of D: comes from the text given to the fixture, so it is read again before
        // the window opens and lists that drive.
        platform::ReloadDriveLetterMap();
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        tree->expandItem(root);
        // A directory is listed in the background once expanded. Its children can be looked up
        // when Listing() is false again; earlier, Child could return null.
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QTreeWidgetItem* app = Child(root, "app");
        tree->expandItem(app);
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QTreeWidgetItem* modules = Child(app, "node_modules");
        tree->expandItem(modules);
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QTreeWidgetItem* lib = Child(modules, "lib");
        QVERIFY(lib);
        QVERIFY(Greyed(Child(root, "scratch.tmp")));
        QCOMPARE(Child(root, "scratch.tmp")->toolTip(0), QString("Excluded by rule '*.tmp'"));
        QVERIFY(Greyed(modules));
        QVERIFY(Greyed(lib));  // below an excluded directory
        QCOMPARE(lib->toolTip(0), QString("Excluded by rule 'node_modules/'"));
        for (QTreeWidgetItem* kept : {root, app, Child(app, "main.c"), Child(root, "keep.txt")})
            QVERIFY2(!Greyed(kept) && kept->toolTip(0).isEmpty(), qPrintable(kept->text(0)));

        // As edited, unsaved: a negation takes the file back.
        f.ShowJobPage(BackupPage::kExclude);
        // Ctrl+End puts the cursor after the last rule, so the line typed next becomes the third
        // rule. Its place matters: the negation has to follow *.tmp to undo it.
        QTest::keyClick(f.Backup().Exclude()->Patterns(), Qt::Key_End, Qt::ControlModifier);
        Type(f.Backup().Exclude()->Patterns(), "\n!scratch.tmp");
        f.ShowJobPage(BackupPage::kSelections);
        QVERIFY(!Greyed(Child(root, "scratch.tmp")));
        QVERIFY(Greyed(modules));

        // Once node_modules is ticked, paths below it are taken from there, so lib is matched as
        // lib and the rule node_modules/ no longer reaches it.
        uitest::ClickCheckBox(tree, modules);  // a selection of its own
        QVERIFY(!Greyed(modules));
        QVERIFY(!Greyed(lib));
        platform::ReloadDriveLetterMap();
    }

    // The preview walks the job as saved, off the window's thread, and shows
    // what its run would take; nothing is made where the set would be.
    void thePreviewShowsWhatTheRunWouldTake() {
        testing_support::TempDir data;
        testing_support::MakeDirectories(data / "app/node_modules/lib");
        testing_support::WriteFile(data / "app/main.c", "int main;");
        testing_support::WriteFile(data / "app/node_modules/lib/index.js", "module");
        testing_support::WriteFile(data / "app/scratch.tmp", "four");
        const std::string backup = data / "backup";
        uitest::WindowFixture f(kJob + "[DriveLetters]\nD=" + data.path() +
                                "\n[Drives]\n1=D:\n[Job1]\nDirectory=" + backup +
                                "\nExclude1=node_modules/\nExclude2=*.tmp\n[Job1Selections]\n1=1,app\n");
        platform::ReloadDriveLetterMap();
        // The page calls the previewer it was given; this one runs the real PreviewJob on the job.
        // It is set on the class and not on one page, so the test takes it out again at the end.
        ExcludePage::SetPreviewer(
            [](const std::string& job, RunPreview& preview) { return PreviewJob(job, preview, WriteLog); });
        f.Open();
        f.ShowJobPage(BackupPage::kExclude);
        ExcludePage* page = f.Backup().Exclude();
        QVERIFY(page->PreviewButton()->isEnabled());
        QString shown;
        // Queued before the click, so that it is ready when the result opens the dialog. It keeps
        // the text and closes the dialog with reject().
        f.answers.QueueDialog([&shown](QDialog& dialog) {
            shown = dialog.findChild<QPlainTextEdit*>("previewText")->toPlainText();
            dialog.reject();
        });
        QSignalSpy finished(page, &ExcludePage::previewFinished);
        page->PreviewButton()->click();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(f.answers.dialogs, QStringList{"Preview"});
        // main.c has 9 bytes and app is the one directory taken. Left out are scratch.tmp with 4
        // bytes and node_modules as one directory; index.js inside it is not counted, as an
        // excluded directory is not entered.
        for (const QString& line : {QString("The next run of job 'Daily' as saved:"),
                                    QString("Backed up: 1 files, 9 bytes, 1 directories"),
                                    QString("Left out: 1 files, 4 bytes, 1 directories"),
                                    QString("Excluded by rule 'node_modules/': %1/app/node_modules")
                                        .arg(QString::fromStdString(data.path()))})
            QVERIFY2(shown.contains(line), qPrintable(shown));
        QVERIFY(!testing_support::FileExists(backup));
        ExcludePage::SetPreviewer({});
        platform::ReloadDriveLetterMap();
    }
};

QTEST_MAIN(ExcludePageTest)
#include "exclude_page_test.moc"
