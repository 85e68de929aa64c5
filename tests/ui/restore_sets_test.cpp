// The sets of a job on the Restore tab, offscreen: the current set and the
// full sets it keeps with the span of their backups, picked by hand or by
// the moment, and a restore as of a time in an old set.
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTreeWidget>

#include <memory>

#include "tests/engine/set/backup_set_writer.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/restore_page.h"
#include "ui/restore_parameters_dialog.h"

using namespace restore_testing;

namespace {

constexpr int kWait = 20000;

// C:\D\A.TXT as one full stored it, with the runs of its set on `first`
// and `last` (local).
void WriteSet(const std::string& directory, const std::string& contents, platform::FileTime modified,
              platform::FileTime first, platform::FileTime last) {
    testing_support::MakeDirectories(directory);
    BackupSetWriter set(directory);
    set.Add({.file = "C:\\D", .contents = "", .modifyDate = March(1), .attributes = 0x10, .backupDate = first});
    set.Add({.file = "C:\\D\\A.TXT", .contents = contents, .modifyDate = modified, .backupDate = last});
    set.Close();
}

class SetsFixture : public uitest::WindowFixture {
public:
    SetsFixture() {
        WriteSet(dir.path(), "third", March(14), March(15, 10), March(17, 10));
        WriteSet(dir / "backup", "second", March(7), March(8, 10), March(10, 10));
        WriteSet(dir / "backup.20260310-100000", "first", March(1), March(1, 10), March(3, 10));
        Open();
        ClickTab(window->Tabs(), MainWindow::kRestore);
        listed = std::make_unique<QSignalSpy>(&Page(), &RestorePage::setsListed);
        Page().OpenCatalog(QString::fromStdString(Catalog(0)));
    }
    // Whether the tree and the job's sets were read.
    bool Ready() {
        return QTest::qWaitFor([this] { return listed->count() == 1 && !Page().Loading(); }, kWait);
    }
    RestorePage& Page() { return *window->Restore(); }
    QComboBox* Box() { return Page().SetBox(); }
    void Settle() { QTRY_VERIFY_WITH_TIMEOUT(!Page().Loading(), kWait); }
    std::string Catalog(int set) const {
        const char* directories[] = {"", "/backup", "/backup.20260310-100000"};
        return dir.path() + directories[set] + "/Daily_catalog.kdb";
    }
    void AsOf(const QDateTime& moment) {
        QDateTimeEdit* edit = Page().MomentBar()->AsOfEdit();
        edit->setDateTime(moment);
        emit edit->editingFinished();
        Settle();
    }
    void Pick(int index) {
        Box()->setCurrentIndex(index);
        emit Box()->activated(index);
        Settle();
    }

    testing_support::TempDir dir;
    std::unique_ptr<QSignalSpy> listed;
};

}  // namespace

class RestoreSetsTest : public QObject {
    Q_OBJECT

private slots:
    void theJobsSetsAreListedNewestFirstWithTheirDates() {
        SetsFixture f;
        QVERIFY(f.Ready());
        QCOMPARE(f.Box()->count(), 3);
        QCOMPARE(f.Box()->itemText(0), QStringLiteral("Current set, backups from 2026-03-15 10:00 to 2026-03-17 10:00"));
        QCOMPARE(f.Box()->itemText(1), QStringLiteral("Kept set, backups from 2026-03-08 10:00 to 2026-03-10 10:00"));
        QCOMPARE(f.Box()->itemText(2), QStringLiteral("Kept set, backups from 2026-03-01 10:00 to 2026-03-03 10:00"));
        QCOMPARE(f.Box()->currentIndex(), 0);
        QVERIFY(f.Box()->isEnabled());
    }

    void aSetIsPickedByHandOrByTheMoment() {
        SetsFixture f;
        QVERIFY(f.Ready());
        // By hand: the kept set as of its last backup.
        f.Pick(2);
        QCOMPARE(f.Page().CatalogPath().toStdString(), f.Catalog(2));
        QVERIFY(!f.Page().MomentBar()->IsNow());
        QCOMPARE(f.Page().MomentBar()->Moment(), QDateTime(QDate(2026, 3, 3), QTime(10, 0)));
        // By the moment: the set whose runs had begun by then.
        f.AsOf(QDateTime(QDate(2026, 3, 9), QTime(12, 0)));
        QCOMPARE(f.Page().CatalogPath().toStdString(), f.Catalog(1));
        QCOMPARE(f.Box()->currentIndex(), 1);
        f.AsOf(QDateTime(QDate(2026, 3, 14), QTime(12, 0)));  // between two sets: as the older one ended
        QCOMPARE(f.Page().CatalogPath().toStdString(), f.Catalog(1));
        QTest::mouseClick(f.Page().MomentBar()->NowButton(), Qt::LeftButton);
        f.Settle();
        QCOMPARE(f.Page().CatalogPath().toStdString(), f.Catalog(0));
        QCOMPARE(f.Box()->currentIndex(), 0);
        f.Pick(1);
        std::string last;
        RegistrySettings::ReadString("LastRestoreCatalog", last, 260, "");
        QCOMPARE(last, f.Catalog(0));  // the catalog opened, not the sets moved among
    }

    void aRestoreAsOfATimeInAnOldSetWritesThatSetsVersion() {
        SetsFixture f;
        QVERIFY(f.Ready());
        QTreeWidget* tree = f.Page().Tree();
        QVERIFY(tree->topLevelItemCount() > 0);
        uitest::ClickCheckBox(tree, tree->topLevelItem(0));
        testing_support::TempDir target;
        f.answers.QueueDialog([&target](QDialog& dialog) {
            auto& parameters = *qobject_cast<RestoreParametersDialog*>(&dialog);
            QTest::mouseClick(parameters.TargetButton(), Qt::LeftButton);
            parameters.TargetBox()->setText(QString::fromStdString(target.path()));
            parameters.DatePicker()->setDate(QDate(2026, 3, 2));
            parameters.TimePicker()->setTime(QTime(12, 0));
            QTest::mouseClick(parameters.StartButton(), Qt::LeftButton);
        });
        QSignalSpy finished(&f.Page(), &RestorePage::restoreFinished);
        QTest::mouseClick(f.Page().RestoreButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
        QCOMPARE(testing_support::ReadFile(target.path() + "/D/A.TXT"), std::string("first"));
        // The tree goes on showing the set it showed.
        QCOMPARE(f.Page().CatalogPath().toStdString(), f.Catalog(0));
    }
};

QTEST_MAIN(RestoreSetsTest)
#include "restore_sets_test.moc"
