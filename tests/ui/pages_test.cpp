// The job pages driven as a person would: drives, schedule, selections, log.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include "frame/log.h"
#include "platform/stored_path.h"
#include "ui/dialog_helper.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/add_drive_dialog.h"
#include "ui/drives_page.h"
#include "ui/log_page.h"
#include "ui/schedule_page.h"
#include "ui/selections_page.h"
#include "ui/tree_images.h"

namespace {

// Runs the real window from settings text, works its job pages with simulated clicks and keys, and
// checks the widgets, the settings in memory and the stored file against each other. Each test
// builds its own WindowFixture, calls Open and then ShowJobPage before it reaches for a page's
// widgets. Answers to dialogs are queued before the click that raises them. Directory listings
// finish later, so a test waits until Listing() is false before it looks at children.
const char* const kAccount = "[Options]\nRunAsUser=BACKUPUSER\n";

// Three jobs whose selections lie on drive 1 (C:) and drive 2 (a share).
const std::string kThreeJobs = std::string(kAccount) +
    "[Jobs]\n1=One\n2=Two\n3=Three\n"
    "[Drives]\n1=C:\n2=\\\\SERVER\\SHARE\n"
    "[Job1Selections]\n1=1,DATA\n2=2,X\n"
    "[Job2Selections]\n1=2,Y\n2=1,Z\n"
    "[Job3Selections]\n1=2,W\n";

void ClickButton(QAbstractButton* button) {
    QCoreApplication::processEvents();  // a button just shown gets its place first
    // Near the left edge: a check box wider than its label takes clicks only
    // on its box and its text.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                      QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// Looks at direct children only and wants the whole text of the first column, so a marked folder
// is found only with its marking, as in "proc  (system, not backed up)". Null when there is none.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// The picture's number lies beside the icon in an item data role, which lets a test compare it
// with the kImage constants instead of comparing pixels.
int Picture(QTreeWidgetItem* item) { return item->data(0, Qt::UserRole + 1).toInt(); }

// Entries not in use are skipped. The order is that of the settings, so a comparison with a list
// checks the order too.
std::vector<std::string> SelectedPaths(const SettingsFile& settings) {
    std::vector<std::string> paths;
    for (const SelectionEntry& s : settings.selections)
        if (s.inUse) paths.push_back(s.fullPath);
    return paths;
}

}  // namespace

// Qt Test runs every private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void addingADriveRefusesEmptyAndKnownNames() {
        uitest::WindowFixture f(std::string(kAccount) + "[Drives]\n1=C:\n");
        f.Open();
        f.ShowJobPage(BackupPage::kDrives);
        DrivesPage* page = f.Backup().Drives();
        // Noted inside the dialog's callback and verified after the click, because a failing
        // QVERIFY in the lambda would return from the lambda alone and the dialog would be left as
        // it was.
        bool stayedOpenEmpty = false, stayedOpenKnown = false;
        f.answers.QueueDialog([&](QDialog& dialog) {
            auto* add = static_cast<AddDriveDialog*>(&dialog);
            QTest::keyClick(&dialog, Qt::Key_Return);
            stayedOpenEmpty = dialog.isVisible();
            QTest::keyClicks(add->NameBox(), "c:");
            // The box turns the typed "c:" into capitals, so the name equals the drive already in
            // the list and Return must not close the dialog.
            QCOMPARE(add->NameBox()->text(), QString("C:"));
            QTest::keyClick(&dialog, Qt::Key_Return);
            stayedOpenKnown = dialog.isVisible();
            add->NameBox()->clear();
            QTest::keyClicks(add->NameBox(), "smb://server/share  ");  // or \\server\share
            QTest::keyClicks(add->UserBox(), "ann");
            QTest::keyClicks(add->PasswordBox(), "pw");
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        ClickButton(page->AddButton());
        QVERIFY(stayedOpenEmpty);
        QVERIFY(stayedOpenKnown);
        QCOMPARE(page->DriveList()->count(), 2);
        QCOMPARE(page->DriveList()->item(1)->text(), QString("smb://SERVER/SHARE"));
        QCOMPARE(f.Ini("Drives", "2"), std::string("\\\\SERVER\\SHARE"));
        QCOMPARE(f.Ini("Drive2", "user"), std::string("ann"));

        // The Selections tree, created later, shows the new drive as a root.
        f.ShowJobPage(BackupPage::kSelections);
        QCOMPARE(f.Backup().Selections()->Tree()->topLevelItemCount(), 2);
    }

    void applyKeepsTheTextsAsTheyStand() {
        uitest::WindowFixture f(std::string(kAccount) + "[Drives]\n1=C:\n2=\\\\SERVER\\SHARE\n");
        f.Open();
        f.ShowJobPage(BackupPage::kDrives);
        DrivesPage* page = f.Backup().Drives();
        // Rows and settings->drives count from 0 but the file's sections count from 1, so row 1 is
        // drives[1] and [Drive2].
        page->DriveList()->setCurrentRow(1);
        QCOMPARE(page->NameBox()->text(), QString("smb://SERVER/SHARE"));
        QVERIFY(page->NameBox()->isReadOnly());
        // The trailing space is deliberate: unlike a drive's name, the user text must not be
        // trimmed.
        QTest::keyClicks(page->UserBox(), "bob ");
        QTest::keyClicks(page->PasswordBox(), "secret");
        ClickButton(page->ApplyButton());
        QCOMPARE(f.settings->drives[1].user, std::string("bob "));
        QCOMPARE(f.Ini("Drive2", "user"), std::string("bob "));  // kept through the file too
        // The file must not hold the password as typed, while the settings in memory do.
        QVERIFY(f.Ini("Drive2", "password") != "secret");
        QCOMPARE(f.settings->drives[1].password, std::string("secret"));
    }

    void deletingADriveClearsItsSelectionsInEveryJob() {
        uitest::WindowFixture f(kThreeJobs);
        f.Open();
        // The Selections page is shown first so that its tree already exists when the drive goes;
        // the last check then proves that an existing tree is rebuilt.
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QCOMPARE(tree->topLevelItemCount(), 2);
        f.ShowJobPage(BackupPage::kDrives);
        DrivesPage* page = f.Backup().Drives();
        page->DriveList()->setCurrentRow(1);
        // Must be queued before the click, since the confirmation is asked while the click is
        // still being handled.
        f.answers.QueueButton("Yes");
        ClickButton(page->DeleteButton());

        QCOMPARE(f.answers.boxes.size(), 1);
        QVERIFY(f.answers.boxes[0].startsWith("Confirm delete|If you delete this drive"));
        QCOMPARE(f.Ini("Drives", "2"), std::string("<absent>"));
        // The drive's own section has to lose all its keys, not just its line in [Drives].
        QVERIFY(platform::GetProfileKeys(f.SettingsPath(), "Drive2").empty());
        QCOMPARE(f.Ini("Job1Selections", "1"), std::string("1,DATA"));
        QCOMPARE(f.Ini("Job1Selections", "2"), std::string("<absent>"));
        // Job 2 held 1=2,Y and 2=1,Z. Dropping the first moves Z up to number 1, so the numbering
        // keeps no gap.
        QCOMPARE(f.Ini("Job2Selections", "1"), std::string("1,Z"));
        QCOMPARE(f.Ini("Job2Selections", "2"), std::string("<absent>"));
        // Job 3 had a selection on the deleted drive only, so nothing remains, although it is not
        // the job being shown.
        QCOMPARE(f.Ini("Job3Selections", "1"), std::string("<absent>"));
        QCOMPARE(page->DriveList()->count(), 1);
        QCOMPARE(tree->topLevelItemCount(), 1);  // rebuilt: the current job lost one
    }

    void deletingTheOnlyDriveKeepsItsTexts() {
        uitest::WindowFixture f(std::string(kAccount) + "[Drives]\n1=C:\n[Drive1]\nuser=ann\n");
        f.Open();
        f.ShowJobPage(BackupPage::kDrives);
        DrivesPage* page = f.Backup().Drives();
        // Answering No must leave the drive in place; the same button is then pressed again with
        // Yes.
        f.answers.QueueButton("No");
        ClickButton(page->DeleteButton());
        QCOMPARE(page->DriveList()->count(), 1);
        f.answers.QueueButton("Yes");
        ClickButton(page->DeleteButton());
        QCOMPARE(page->DriveList()->count(), 0);
        // C: is shown as "/". With no drive left to load, the boxes keep the texts of the one just
        // deleted.
        QCOMPARE(page->NameBox()->text(), QString("/"));
        QCOMPARE(page->UserBox()->text(), QString("ann"));
    }

    // The kind is an index into the group's kinds: 0 is Daily and 2 is Monthly. The lower bound is
    // 1, and the upper bound depends on the kind, so 400 is stored as 365 for Daily and as 31 for
    // Monthly.
    void dayCountsAreBoundedAsTyped_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("stored");
        QTest::newRow("0 becomes 1") << 0 << "0" << 1u;
        QTest::newRow("Daily stops at 365") << 0 << "400" << 365u;
        QTest::newRow("Daily keeps 45") << 0 << "45" << 45u;
        QTest::newRow("Monthly stops at 31") << 2 << "400" << 31u;
        // The leading digits count and the rest is ignored: "12ab" gives 12, which is within 1 to
        // 31.
        QTest::newRow("letters after a number") << 2 << "12ab" << 12u;
    }
    void dayCountsAreBoundedAsTyped() {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(uint, stored);
        uitest::WindowFixture f;
        f.Open();
        f.ShowJobPage(BackupPage::kSchedule);
        const SchedulePage::CycleGroup& full = f.Backup().Schedule()->Full();
        // The kind is chosen before typing because it decides the upper bound.
        ClickButton(full.kinds[static_cast<size_t>(kind)]);
        // keyClicks adds to what is there, so the old number has to go first.
        full.dayCount->clear();
        QTest::keyClicks(full.dayCount, typed);
        QCOMPARE(f.settings->schedule.fullDays, stored);
        // Only the stored value is bounded: with 400 typed for Daily the box still reads 400 while
        // the settings hold 365.
        QCOMPARE(full.dayCount->text(), typed);  // left as typed
        QVERIFY(f.settings->modified);
    }

    void cycleKindsSetCaptionsAndVisibility_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // True when the weekday boxes are to show; the day count must then be hidden, and the
        // other way round.
        QTest::addColumn<bool>("weekdays");
        QTest::newRow("Daily") << 0 << "Daily" << "Every" << "day(s)" << false;
        QTest::newRow("Weekly") << 1 << "Weekly" << "Every" << "day(s)" << true;
        QTest::newRow("Monthly") << 2 << "Monthly" << "Day" << "of month" << false;
    }
    void cycleKindsSetCaptionsAndVisibility() {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, weekdays);
        uitest::WindowFixture f;
        f.Open();
        f.ShowJobPage(BackupPage::kSchedule);
        SchedulePage* page = f.Backup().Schedule();
        const SchedulePage::CycleGroup& inc = page->Incremental();
        ClickButton(inc.kinds[static_cast<size_t>(kind)]);
        // The settings store the kind as the same index that picks the button, 0 to 2.
        QCOMPARE(f.settings->schedule.incrementalType, kind);
        QCOMPARE(inc.details->title(), caption);
        QCOMPARE(inc.labelBefore->text(), before);
        QCOMPARE(inc.labelAfter->text(), after);
        // isVisibleTo asks whether the widget would show whenever the page does, so the answer
        // does not depend on the state of the window around it.
        QCOMPARE(inc.weekdays[0]->isVisibleTo(page), weekdays);
        QCOMPARE(inc.dayCount->isVisibleTo(page), !weekdays);
        // This one stays visible for all three kinds of the incremental cycle.
        QVERIFY(page->CopyOfLastFull()->isVisibleTo(page));
    }

    // Weekdays are a bit mask with Monday as bit 0: 17 is 1 + 16, Monday and Friday. Taking Monday
    // off leaves 16.
    void weekdaysAndTimeGoIntoTheSchedule() {
        uitest::WindowFixture f(std::string(kAccount) +
                                "[Jobs]\n1=One\n[Job1Schedule]\nFullType=0\nFullWeekdays=17\n");
        f.Open();
        f.ShowJobPage(BackupPage::kSchedule);
        SchedulePage* page = f.Backup().Schedule();
        const SchedulePage::CycleGroup& full = page->Full();
        // Filling the page from the settings must not count as a change by the user.
        QVERIFY(!f.settings->modified);
        QVERIFY(!full.weekdays[0]->isVisibleTo(page));  // Daily
        // The weekday boxes are hidden under Daily, so Weekly has to be chosen before one of them
        // can be clicked. The mask read from the file must have survived until then.
        ClickButton(full.kinds[1]);
        QVERIFY(full.weekdays[0]->isChecked());
        QVERIFY(full.weekdays[4]->isChecked());
        ClickButton(full.weekdays[0]);  // Mon off
        QCOMPARE(f.settings->schedule.fullWeekdays, 16u);
        QCOMPARE(full.weekdays[4]->text(), QString("Fri"));

        page->TimePicker()->setTime(QTime(23, 59, 59));
        // The time is kept in seconds since midnight: 23 * 3600 + 59 * 60 + 59 = 86399, and two
        // o'clock is 7200.
        QCOMPARE(f.settings->schedule.time, 86399);
        page->TimePicker()->setTime(QTime(2, 0, 0));
        QCOMPARE(f.settings->schedule.time, 7200);
    }

    void ticksInTheTreeFollowTheRules() {
        testing_support::TempDir data;
        testing_support::MakeDirectories(data / "DATA");
        testing_support::MakeDirectories(data / ".cache");
        testing_support::WriteFile(data.path() + "/DATA/A.TXT", "a");
        testing_support::WriteFile(data.path() + "/DATA/B.TXT", "b");
        // Letter D is mapped to the temporary directory, so the tree lists exactly what the test
        // has put there.
        uitest::WindowFixture f(std::string(kAccount) + "[DriveLetters]\nD=" + data.path() +
                                "\n[Drives]\n1=D:\n");
        // The letters are read again once the fixture has its settings and before the window
        // opens, or D: would not lead to the temporary directory.
        platform::ReloadDriveLetterMap();
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        tree->expandItem(root);
        // The listing ends some time after expandItem returns. QTRY_VERIFY keeps events running
        // until then; counting children straight away could be too early.
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QCOMPARE(root->childCount(), 2);  // .cache is listed too
        QTreeWidgetItem* dir = Child(root, "DATA");
        tree->expandItem(dir);
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QTreeWidgetItem* a = Child(dir, "A.TXT");
        QTreeWidgetItem* b = Child(dir, "B.TXT");
        QVERIFY(a && b);

        uitest::ClickCheckBox(tree, a);
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"D:\\DATA\\A.TXT"});
        // A selection below a folder changes that folder's picture to the partial one.
        QCOMPARE(Picture(dir), kImageFolderPartial);
        QVERIFY(f.settings->modified);

        uitest::ClickCheckBox(tree, dir);
        // Ticking the folder replaces the selection of A.TXT inside it, so one path is left and
        // the file's own box is cleared.
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"D:\\DATA"});
        QCOMPARE(a->checkState(0), Qt::Unchecked);
        // A file covered by its folder shows the included picture although its own box is not
        // ticked.
        QCOMPARE(Picture(b), kImageFileIncluded);

        uitest::ClickCheckBox(tree, b);  // inside a ticked directory: undone
        QCOMPARE(b->checkState(0), Qt::Unchecked);
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"D:\\DATA"});

        tree->setCurrentItem(dir);  // the keyboard goes through the same rule
        QTest::keyClick(tree->viewport(), Qt::Key_Space);
        // Space unticks the folder and so empties the selections; the picture of the root above it
        // must go back to the plain folder as well.
        QCOMPARE(dir->checkState(0), Qt::Unchecked);
        QVERIFY(SelectedPaths(*f.settings).empty());
        QCOMPARE(Picture(root), kImageFolder);
        platform::ReloadDriveLetterMap();
    }

    // Directories first, then files, by name as a file manager sorts; a
    // folder with a tick below it shows a partial tick; the root shows as
    // the native directory and the home folder says what it is.
    void theTreeReadsAsAFileManagerDoes() {
        testing_support::TempDir data;
        // "A" and "a" are two directories here, which needs a file system that tells case apart.
        for (const char* directory : {"b", "A", "a"}) testing_support::MakeDirectories(data / directory);
        testing_support::WriteFile(data.path() + "/c.txt", "c");
        testing_support::WriteFile(data.path() + "/B.txt", "b");
        testing_support::WriteFile(data.path() + "/b/inner.txt", "i");
        const QByteArray home = qgetenv("HOME");
        // HOME is pointed at directory A before the window opens, so that A is the folder marked
        // as home; the old value is put back once the names have been compared.
        qputenv("HOME", (data.path() + "/A").c_str());
        uitest::WindowFixture f(std::string(kAccount) + "[DriveLetters]\nD=" + data.path() +
                                "\n[Drives]\n1=D:\n");
        platform::ReloadDriveLetterMap();
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QString::fromStdString(data.path()));
        tree->expandItem(root);
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QStringList names;
        for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
        // Case is ignored in the order except between equal names, where the capital comes first:
        // A, a, b. B.txt still follows b because files come after directories.
        QCOMPARE(names, (QStringList{"A  (home folder)", "a", "b", "B.txt", "c.txt"}));
        qputenv("HOME", home);

        QTreeWidgetItem* b = Child(root, "b");
        tree->expandItem(b);
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        uitest::ClickCheckBox(tree, Child(b, "inner.txt"));
        // The selection is stored with the drive letter and in capitals, whatever the case on
        // disk.
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"D:\\B\\INNER.TXT"});
        QCOMPARE(b->checkState(0), Qt::PartiallyChecked);
        // The partial tick climbs through every folder up to the root, while the sibling "a" stays
        // clear.
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(Child(root, "a")->checkState(0), Qt::Unchecked);
        // A partial box ticked makes the folder the selection.
        uitest::ClickCheckBox(tree, b);
        QCOMPARE(b->checkState(0), Qt::Checked);
        // The file's selection is absorbed: the folder's path takes its place and does not join
        // it.
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"D:\\B"});
        uitest::ClickCheckBox(tree, b);
        QCOMPARE(b->checkState(0), Qt::Unchecked);
        // With nothing ticked below it any more, the root loses its partial tick too.
        QCOMPARE(root->checkState(0), Qt::Unchecked);
        platform::ReloadDriveLetterMap();
    }

    // The kernel's trees below / are shown but cannot be ticked, and ticking
    // / leaves them out.
    void pseudoFileSystemsAreMarkedAndLeftOut() {
        uitest::WindowFixture f(std::string(kAccount) + "[Drives]\n1=C:\n");
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QString("/"));
        tree->expandItem(root);
        // This lists the real root directory of the machine, so the test relies on /proc and /etc
        // being there.
        QTRY_VERIFY(!f.Backup().Selections()->Listing());
        QTreeWidgetItem* proc = Child(root, "proc  (system, not backed up)");
        QVERIFY(proc);
        // Without this flag the item has no box that a user could tick.
        QVERIFY(!(proc->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(proc->childCount(), 0);
        QTreeWidgetItem* etc = Child(root, "etc");
        QVERIFY(etc);
        uitest::ClickCheckBox(tree, root);
        // Ticking the root stores the drive name alone, with no path after it.
        QCOMPARE(SelectedPaths(*f.settings), std::vector<std::string>{"C:"});
        QCOMPARE(Picture(etc), kImageFolderIncluded);
        // The picture shows what is left out: etc turns to included along with the root, proc
        // keeps the plain folder.
        QCOMPARE(Picture(proc), kImageFolder);
    }

    // A share that does not answer (a closed port) is listed off the
    // window's thread: expanding it returns at once, the item says it is
    // being listed, and it ends with no children and no "." to tick.
    void listingAShareLeavesTheWindowResponsive() {
        // Set before the window opens, and so before the share is listed, to make the connection
        // go to a port where nothing answers.
        qputenv("KELDRA_SMB_PORT", "1");
        uitest::WindowFixture f(std::string(kAccount) + "[Drives]\n1=C:\n2=\\\\127.0.0.1\\DATA\n");
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        SelectionsPage* page = f.Backup().Selections();
        QTreeWidgetItem* share = page->Tree()->topLevelItem(1);
        QCOMPARE(share->text(0), QString("smb://127.0.0.1/DATA"));
        int ticks = 0;
        QTimer timer;
        // The timer can fire only while the window's thread handles events, so a count above zero
        // shows that the listing did not hold that thread up.
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(1);
        // Created before the item is expanded, so that a listing that ends quickly cannot finish
        // unnoticed.
        QSignalSpy done(page, &SelectionsPage::listingFinished);
        page->Tree()->expandItem(share);
        QVERIFY(page->Listing());
        // Checked before events run again: a single placeholder stands in for the children, and it
        // has no box, so it cannot become a selection.
        QCOMPARE(share->childCount(), 1);
        QCOMPARE(share->child(0)->text(0), QString("Listing..."));
        QVERIFY(!(share->child(0)->flags() & Qt::ItemIsUserCheckable));
        // Waits for up to 30 seconds and runs the event loop meanwhile, which is also what lets
        // the timer tick.
        QVERIFY(done.wait(30000));
        QVERIFY(ticks > 0);
        QVERIFY(!page->Listing());
        QCOMPARE(share->childCount(), 0);
        // The failed item is collapsed again, and the failure goes to the log under the share's
        // backslash name.
        QVERIFY(!share->isExpanded());
        const std::string log = testing_support::ReadFile(LogFilePath());
        QVERIFY(log.find("Problem listing \\\\127.0.0.1\\DATA (111, ") != std::string::npos);
        qunsetenv("KELDRA_SMB_PORT");
    }

    void treePicturesLookTheSameSelectedOrNot() {
        uitest::WindowFixture f;
        f.Open();
        f.ShowJobPage(BackupPage::kSelections);
        QTreeWidget* tree = f.Backup().Selections()->Tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        tree->setCurrentItem(root);
        QVERIFY(root->isSelected());
        const QIcon icon = root->icon(0);
        // Qt tints the selected form of an icon unless it is given a pixmap for that mode, so the
        // two images are compared pixel by pixel.
        QCOMPARE(icon.pixmap(16, QIcon::Selected).toImage(), icon.pixmap(16, QIcon::Normal).toImage());
    }

    void theLogPageShowsTheLogWithoutBlankLines() {
        uitest::WindowFixture f;
        f.Open();
        // Written after Open and before the page is shown, so the page has to read the file at
        // that moment. Runs of one and of two blank lines, all with CRLF ends, must both vanish.
        testing_support::WriteFile(LogFilePath(), "one\r\n\r\ntwo\r\n\r\n\r\nthree\r\n");
        f.ShowJobPage(BackupPage::kLog);
        LogPage* page = f.Backup().Log();
        QCOMPARE(page->View()->toPlainText(), QString("one\ntwo\nthree\n"));
        QVERIFY(page->View()->isReadOnly());
        // Repeated refreshes must replace the text; if they added to it, the lines would show up
        // several times.
        for (int i = 0; i < 3; ++i) ClickButton(page->RefreshButton());
        QCOMPARE(page->View()->toPlainText(), QString("one\ntwo\nthree\n"));

        QList<QUrl> opened;
        // The opener is swapped for one that records the address, so no program is started on the
        // desktop during the test.
        ui::SetUrlOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        ClickButton(page->OpenButton());
        // The recorder holds a reference to the local list, so it has to be taken away before the
        // list goes out of scope.
        ui::SetUrlOpener({});
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(LogFilePath()))});
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
