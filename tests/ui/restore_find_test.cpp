// Finding things on the Restore tab, offscreen: the tree as of a moment with
// its columns, the versions of a file restored and opened, search, and the
// changes between two runs, over a set written with chosen times.
#include <QCheckBox>
#include <QDateEdit>
#include <QRadioButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrl>

#include "tests/engine/set/backup_set_writer.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/restore_page.h"
#include "ui/restore_parameters_dialog.h"

using namespace restore_testing;

namespace {

// Upper limit in milliseconds for waits on background work. The waits end as soon as their
// condition holds, so the full time is spent only on a failure.
constexpr int kWait = 20000;

// The stored paths of the set below are under C:\D: A.ODT in two versions
// and then deleted; B.TXT; L a file, then a link; OLD.TXT gone on the 5th.
std::string WriteSet(const std::string& directory) {
    BackupSetWriter set(directory);
    set.Add({.file = "C:\\D", .contents = "", .modifyDate = March(1), .attributes = 0x10, .backupDate = March(2)});
    set.Add({.file = "C:\\D\\A.ODT", .contents = "first", .modifyDate = March(1), .backupDate = March(2)});
    set.Add({.file = "C:\\D\\B.TXT", .contents = "b", .modifyDate = March(1), .backupDate = March(2, 0, 1)});
    set.Add({.file = "C:\\D\\L", .contents = "data", .modifyDate = March(1), .backupDate = March(2, 0, 2)});
    set.Add({.file = "C:\\D\\OLD.TXT", .contents = "old", .modifyDate = March(1), .backupDate = March(2, 0, 3)});
    // Seven bytes against the five of "first", so the size column alone tells which version is
    // shown.
    set.Add({.file = "C:\\D\\A.ODT", .contents = "second!", .modifyDate = March(8), .backupDate = March(9)});
    // Now a link: its contents are the target's text, "B.TXT", so its size becomes 5.
    set.Add({.file = "C:\\D\\L", .contents = "B.TXT", .modifyDate = March(8), .attributes = 0x420,
             .backupDate = March(9, 0, 1)});
    // The 5th lies between the two backups, so OLD.TXT is there on the 3rd and gone by the 10th.
    // A.ODT's deletion on the 12th follows both, so a moment on the 10th still shows it.
    set.AddDeletion("C:\\D\\OLD.TXT", March(5));
    set.AddDeletion("C:\\D\\A.ODT", March(12));
    set.Close();
    return set.CatalogPath();
}

// Looks at direct children only and matches the whole text of column 0. Null when there is none.
QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

class FindFixture : public uitest::WindowFixture {
public:
    FindFixture() : catalog(WriteSet(set.path())) {
        Open();
        ClickTab(window->Tabs(), MainWindow::kRestore);
        Page().OpenCatalog(QString::fromStdString(catalog));
        Settle();
    }
    RestorePage& Page() { return *window->Restore(); }
    // On a timeout the macro records the failure and returns from the enclosing function, which is
    // why it sits in a void one. The calling test is not stopped by that return.
    void Settle() { QTRY_VERIFY_WITH_TIMEOUT(!Page().Loading(), kWait); }
    // The "D" folder, its files read.
    QTreeWidgetItem* Folder() {
        QTreeWidget* tree = Page().Tree();
        QTreeWidgetItem* d = tree->topLevelItemCount() > 0 ? ChildNamed(tree->topLevelItem(0), "D") : nullptr;
        if (d) {
            // Expanding starts the read of the folder's files, so the children are complete only
            // once it has settled.
            tree->expandItem(d);
            Settle();
        }
        return d;
    }
    // Picks `moment` in "As of" as a person does.
    void AsOf(const QDateTime& moment) {
        QDateTimeEdit* edit = Page().MomentBar()->AsOfEdit();
        edit->setDateTime(moment);
        // Setting the value from code does not emit this signal, which Qt sends on Return or loss
        // of focus, so it is emitted by hand.
        emit edit->editingFinished();
        Settle();
    }

    // Must stay declared before `catalog`: members are initialized in declaration order, and
    // WriteSet needs the directory to exist.
    testing_support::TempDir set;
    const std::string catalog;
};

// Noon falls after the rows of the same day, which are stamped within minutes of midnight.
QDateTime MarchAt(int day) { return QDateTime(QDate(2026, 3, day), QTime(12, 0)); }

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot taking a QUrl, because QDesktopServices calls it by its name.
    void Open(const QUrl& url) { urls << url; }
};

}  // namespace

// Each test builds its own fixture and set, so a moment, tick or pattern never carries over to the
// next. Reads, searches and comparisons finish later than the click that starts them, so the tests
// wait for a signal count or a busy flag before looking at results.
class RestoreFindTest : public QObject {
    Q_OBJECT

private slots:
    void theTreeShowsOneRowPerPathAsOfTheMomentPicked() {
        FindFixture f;
        // The range runs from the first backup to the last one, L's at 00:01 on the 9th. The
        // deletion on the 12th does not extend it.
        QCOMPARE(f.Page().Tree()->headerItem()->text(0),
                 QStringLiteral("Daily_catalog.kdb, backups from 2026-03-02 00:00 to 2026-03-09 00:01"));
        QTreeWidgetItem* d = f.Folder();
        QVERIFY(d);
        QCOMPARE(ChildTexts(d), (QStringList{"B.TXT", "L"}));  // A.ODT and OLD.TXT are gone now
        QTreeWidgetItem* l = ChildNamed(d, "L");
        QCOMPARE(l->text(1), QStringLiteral("5"));  // the link's text, "B.TXT"
        QVERIFY(!l->text(2).isEmpty() && !l->text(3).isEmpty());

        f.AsOf(MarchAt(3));
        // Looked up again after each change of moment, since items of the earlier tree may no
        // longer exist.
        d = f.Folder();
        QVERIFY(d);
        QCOMPARE(ChildTexts(d), (QStringList{"A.ODT", "B.TXT", "L", "OLD.TXT"}));
        QCOMPARE(ChildNamed(d, "A.ODT")->text(1), QStringLiteral("5"));
        f.AsOf(MarchAt(10));
        d = f.Folder();
        QCOMPARE(ChildTexts(d), (QStringList{"A.ODT", "B.TXT", "L"}));
        QCOMPARE(ChildNamed(d, "A.ODT")->text(1), QStringLiteral("7"));
        QTest::mouseClick(f.Page().MomentBar()->NowButton(), Qt::LeftButton);
        f.Settle();
        QCOMPARE(ChildTexts(f.Folder()), (QStringList{"B.TXT", "L"}));
    }

    void aFilesVersionsAreListedAndOneIsRestoredOrOpened() {
        FindFixture f;
        f.AsOf(MarchAt(10));
        QTreeWidgetItem* l = ChildNamed(f.Folder(), "L");
        QVERIFY(l);
        VersionsView* versions = f.Page().FindPanel()->Versions();
        // Created before the selection so the signal cannot be missed. The count accumulates: 1
        // after L, 2 after A.ODT.
        QSignalSpy loaded(versions, &VersionsView::loaded);
        f.Page().Tree()->setCurrentItem(l);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, kWait);
        // Newest first: the link of the 9th stands above the file of the 2nd.
        QCOMPARE(versions->List()->topLevelItemCount(), 2);
        QCOMPARE(versions->List()->topLevelItem(0)->text(3), QStringLiteral("link"));
        QCOMPARE(versions->List()->topLevelItem(1)->text(3), QStringLiteral("file"));

        // A.ODT: two versions and a deletion; the deletion restores nothing.
        QTreeWidgetItem* a = ChildNamed(f.Folder(), "A.ODT");
        f.Page().Tree()->setCurrentItem(a);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, kWait);
        QTreeWidget* list = versions->List();
        // Rows are the deletion of the 12th, "second!" and "first". The tree is set to the 10th,
        // yet the later deletion is listed: the moment picked does not cut this list.
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("deleted"));
        list->setCurrentItem(list->topLevelItem(0));
        QVERIFY(!versions->RestoreButton()->isEnabled());

        // The oldest version, below a directory of the person's choice.
        list->setCurrentItem(list->topLevelItem(2));
        QVERIFY(versions->RestoreButton()->isEnabled());
        testing_support::TempDir target;
        QSignalSpy restored(versions, &VersionsView::restored);
        versions->RestoreSelectedTo(QString::fromStdString(target.path()));
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, kWait);
        // The drive is dropped: C:\D\A.ODT lands at D/A.ODT below the target.
        QCOMPARE(restored.at(0).at(0).toString(), QString::fromStdString(target.path() + "/D/A.ODT"));
        QCOMPARE(testing_support::ReadFile(target.path() + "/D/A.ODT"), std::string("first"));

        // Opened: a private copy handed to the desktop, never the original.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        list->setCurrentItem(list->topLevelItem(1));
        QSignalSpy opened(versions, &VersionsView::opened);
        QTest::mouseClick(versions->OpenButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kWait);
        // The handler applies to the whole process and points at a local object, so it is removed
        // before the catcher goes out of scope.
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls.size(), 1);
        const QString copy = catcher.urls.front().toLocalFile();
        QVERIFY(copy.endsWith("/D/A.ODT"));
        QVERIFY(!copy.startsWith(QString::fromStdString(target.path())));
        QCOMPARE(testing_support::ReadFile(copy.toStdString()), std::string("second!"));
    }

    void searchListsMatchesAndShowsOneInTheTree() {
        FindFixture f;
        SearchView* search = f.Page().FindPanel()->Search();
        QSignalSpy finished(search, &SearchView::finished);
        search->Pattern()->setText("*.txt");
        QTest::mouseClick(search->SearchButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
        QTreeWidget* results = search->Results();
        // A deleted file is still found, though the tree as of now no longer shows it.
        QCOMPARE(results->topLevelItemCount(), 2);
        QCOMPARE(results->topLevelItem(0)->text(0), QStringLiteral("/D/B.TXT"));  // shown as a native path
        QCOMPARE(results->topLevelItem(1)->text(0), QStringLiteral("/D/OLD.TXT (deleted)"));
        QCOMPARE(search->Summary()->text(), QStringLiteral("2 found"));

        // The stored names are upper case, so the lower-case pattern now matches nothing. The
        // signal comes for an empty result too.
        search->IgnoreCase()->setChecked(false);
        QTest::mouseClick(search->SearchButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kWait);
        QCOMPARE(search->Results()->topLevelItemCount(), 0);

        // Without a wildcard the text matches part of a name, here B.TXT.
        search->Pattern()->setText("b.");
        search->IgnoreCase()->setChecked(true);
        QTest::mouseClick(search->SearchButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, kWait);
        QCOMPARE(results->topLevelItemCount(), 1);
        results->setCurrentItem(results->topLevelItem(0));
        QTest::mouseClick(search->ShowButton(), Qt::LeftButton);
        // Folder D was not opened in this test, so the tree may have to read it before the item
        // can become current.
        QTRY_VERIFY_WITH_TIMEOUT(f.Page().Tree()->currentItem() &&
                                     f.Page().Tree()->currentItem()->text(0) == QStringLiteral("B.TXT"),
                                 kWait);
    }

    void changesBetweenTwoRunsAreListedAndFiltered() {
        FindFixture f;
        ChangesView* changes = f.Page().FindPanel()->Changes();
        QTRY_VERIFY_WITH_TIMEOUT(!changes->Busy(), kWait);
        // The backups of the 2nd and the 9th; deletions make no run of their own. The first counts
        // A.ODT, B.TXT, L and OLD.TXT, but not the directory.
        QCOMPARE(changes->FromRun()->count(), 2);
        QVERIFY(changes->FromRun()->itemText(0).contains("4 files"));
        QSignalSpy compared(changes, &ChangesView::compared);
        QTest::mouseClick(changes->CompareButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 1, kWait);
        QTreeWidget* list = changes->List();
        QStringList lines;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            lines << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
        // A.ODT is only changed here, because its deletion on the 12th comes after the second run.
        QCOMPARE(lines, (QStringList{"changed /D/A.ODT", "changed /D/L", "deleted /D/OLD.TXT"}));
        QCOMPARE(changes->Summary()->text(), QStringLiteral("0 added, 2 changed, 1 deleted"));
        // Filtering hides rows without removing them, so OLD.TXT keeps index 2. Case is ignored.
        changes->Filter()->setText("old");
        QVERIFY(list->topLevelItem(0)->isHidden());
        QVERIFY(!list->topLevelItem(2)->isHidden());

        // Two dates: from the 3rd to the 13th, A.ODT was changed and then deleted.
        changes->Filter()->clear();
        changes->ByDates()->setChecked(true);
        changes->FromDate()->setDateTime(MarchAt(3));
        changes->ToDate()->setDateTime(MarchAt(13));
        QTest::mouseClick(changes->CompareButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(compared.count(), 2, kWait);
        // Only the two end states count: A.ODT is one deletion despite its change on the 9th,
        // OLD.TXT is the other, and L is the change.
        QCOMPARE(changes->Summary()->text(), QStringLiteral("0 added, 1 changed, 2 deleted"));
    }

    void theRestoreDialogSaysWhatItWouldWriteAndCanSkipNewerFiles() {
        FindFixture f;
        f.AsOf(MarchAt(10));
        QTreeWidgetItem* d = f.Folder();
        QVERIFY(d);
        uitest::ClickCheckBox(f.Page().Tree(), d);
        f.Settle();
        testing_support::TempDir target;
        testing_support::MakeDirectories(target.path() + "/D");
        testing_support::WriteFile(target.path() + "/D/B.TXT", "written today, after its version");
        QStringList plans;
        // Queued before the click that opens the dialog, which is answered by this function.
        f.answers.QueueDialog([&](QDialog& dialog) {
            auto& parameters = *qobject_cast<RestoreParametersDialog*>(&dialog);
            QCOMPARE(parameters.DatePicker()->date(), QDate(2026, 3, 10));  // the tree's moment
            parameters.TargetButton()->setChecked(true);
            parameters.TargetBox()->setText(QString::fromStdString(target.path()));
            emit parameters.TargetBox()->editingFinished();
            // Counted off the window's thread.
            const auto plan = [&parameters]() -> QString {
                // The QTRY macros return no value and would not fit a lambda returning QString. A
                // timeout yields a text that fails the comparisons below.
                if (!QTest::qWaitFor([&] { return !parameters.Counting(); }, kWait)) return "still counting";
                return parameters.PlanText()->text();
            };
            plans << plan();
            parameters.OverwriteBox()->setChecked(true);
            plans << plan();
            parameters.SkipNewerBox()->setChecked(true);
            plans << plan();
            dialog.reject();
        });
        QVERIFY(f.Page().RestoreButton()->isEnabled());
        QTest::mouseClick(f.Page().RestoreButton(), Qt::LeftButton);
        QCOMPARE(f.answers.dialogs, QStringList{"Restore Parameters"});
        // Guards the indexing below: a check failing inside the dialog's answer leaves only that
        // lambda, with fewer plans collected.
        QTRY_COMPARE_WITH_TIMEOUT(plans.size(), 3, kWait);
        // A.ODT (7 bytes), B.TXT (1) and L's link text (5).
        QCOMPARE(plans[0], QStringLiteral("2 of 3 files will be written (13 bytes in all). 1 exist and are kept."));
        // The total stays 13 in all three plans: it covers the files selected, not just those to
        // be written.
        QCOMPARE(plans[1], QStringLiteral("3 of 3 files will be written (13 bytes in all). 1 would replace newer files."));
        QCOMPARE(plans[2], QStringLiteral("2 of 3 files will be written (13 bytes in all). 1 newer on disk are skipped."));
    }
};

// Supplies main(), which runs the private slots as tests. The moc include must follow because
// classes with Q_OBJECT are defined in this .cpp.
QTEST_MAIN(RestoreFindTest)
#include "restore_find_test.moc"
