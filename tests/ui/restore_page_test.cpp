// The restore page over a backup set made by the real keldra binary: the
// catalog chosen in the file dialog, items ticked at their check boxes,
// the parameters dialog answered, and the restore waited for by its signal.
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/backup_engine.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/progress_window.h"
#include "ui/restore_page.h"
#include "ui/restore_parameters_dialog.h"
#include "ui/restore_progress_window.h"
#include "ui/tree_images.h"
#include "ui/ui_text_sink.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kRestoreWaitMilliseconds = 20000;

// "C:\a\b" for the native "/a/b".
std::string StoredFromNative(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

// A small tree backed up once by "keldra -J 1": a file in the source
// directory, a directory with a file and a subdirectory, and one more
// directory that the tests leave unticked. `many` more directories of one
// file each make a catalog big enough to take a while to read.
class BackupSet {
public:
    explicit BackupSet(int many = 0) {
        for (const char* directory : {"source/docs/sub", "source/other", "home", "tasks", "backups"})
            testing_support::MakeDirectories(dir_ / directory);
        for (int i = 0; i < many; ++i) {
            const std::string directory = Source() + "/many/d" + std::to_string(i);
            testing_support::MakeDirectories(directory);
            WriteFile(directory + "/f.txt", "many");
        }
        WriteFile(Source() + "/a.txt", "file a");
        WriteFile(Source() + "/docs/b.txt", std::string(70000, 'b'));
        WriteFile(Source() + "/docs/sub/c.txt", "file c");
        WriteFile(Source() + "/other/d.txt", "file d");
        // Well before any cut-off a test picks: the dialog's "now" has whole
        // seconds, which a file written this second may pass.
        const auto yesterday = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        for (const char* file : {"a.txt", "docs/b.txt", "docs/sub/c.txt", "other/d.txt"})
            std::filesystem::last_write_time(Source() + "/" + file, yesterday);
        WriteFile(dir_ / "home/keldra.ini",
                  "[Jobs]\n1=Sample\n[Job1]\nDirectory=" + (dir_ / "backups") +
                      "\n[Drives]\n1=C:\n[Job1Selections]\n1=1," +
                      StoredFromNative(Source()).substr(3) +
                      "\n[Job1Schedule]\nFullType=0\nFullDays=1\nMakeBackupOfLastFull=0\n");
        const auto run = testing_support::RunProcess(
            {testing_support::KeldraBinary(), "-J", "1"},
            {{"KELDRA_HOME", dir_ / "home"},
             {"XDG_CONFIG_HOME", dir_ / "home/config"},
             {"KELDRA_SCHEDULER", "dir:" + (dir_ / "tasks")},
             {"DISPLAY", ""},
             {"QT_QPA_PLATFORM", ""}});
        ok = run.exitCode == 0 && testing_support::FileExists(Catalog());
        if (!ok) qWarning("backup failed: %s", run.err.c_str());
    }
    std::string Source() const { return dir_ / "source"; }
    std::string Catalog() const { return dir_ / "backups/Sample_catalog.kdb"; }
    // The tree texts from the root item down to the source directory.
    QStringList SourceItems() const {
        QStringList texts = QString::fromStdString(Source()).split('/', Qt::SkipEmptyParts);
        texts.prepend("/");  // the root of the file system, as the tree shows it
        return texts;
    }

    bool ok = false;

private:
    TempDir dir_;
};

BackupSet* g_set = nullptr;

QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

std::vector<std::string> Entries(const StringList& list) {
    std::vector<std::string> entries(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) list.Get(i, entries[static_cast<size_t>(i)]);
    return entries;
}

// The main window on its "Restore" tab.
class RestoreFixture : public uitest::WindowFixture {
public:
    RestoreFixture() {
        Open();
        ClickTab(window->Tabs(), MainWindow::kRestore);
    }
    RestorePage& Page() { return *window->Restore(); }
    QTreeWidget* Tree() { return Page().Tree(); }

    // "Select Catalog", answered with `path` (an empty one cancels).
    void SelectCatalog(const std::string& path) {
        answers.QueueDialog([this, path](QDialog& dialog) {
            auto* files = qobject_cast<QFileDialog*>(&dialog);
            if (!files || path.empty()) {
                dialog.reject();
                return;
            }
            dialogStart = files->selectedFiles().value(0);
            dialogFilters = files->nameFilters();
            files->selectFile(QString::fromStdString(path));
            dialog.accept();
        });
        QTest::mouseClick(Page().SelectButton(), Qt::LeftButton);
        Settle();
    }
    // Waits for the catalog reads under way to reach the tree.
    void Settle() { QTRY_VERIFY_WITH_TIMEOUT(!Page().Loading(), kRestoreWaitMilliseconds); }
    // Expands the items named `texts` from the top level, as a person
    // opening each in turn, and returns the last.
    QTreeWidgetItem* Expand(const QStringList& texts) {
        QTreeWidgetItem* item = nullptr;
        for (const QString& text : texts) {
            item = item ? ChildNamed(item, text) : Top(text);
            if (!item) return nullptr;
            Tree()->expandItem(item);
            Settle();
        }
        return item;
    }
    QTreeWidgetItem* Top(const QString& text) {
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
            if (Tree()->topLevelItem(i)->text(0) == text) return Tree()->topLevelItem(i);
        return nullptr;
    }
    // "Restore...", answered by `answer` on the parameters dialog.
    void ClickRestore(std::function<void(RestoreParametersDialog&)> answer) {
        answers.QueueDialog([answer](QDialog& dialog) {
            answer(*qobject_cast<RestoreParametersDialog*>(&dialog));
        });
        QTest::mouseClick(Page().RestoreButton(), Qt::LeftButton);
    }
    std::string Registry(const char* name) {
        std::string value;
        RegistrySettings::ReadString(name, value, 260, "<absent>");
        return value;
    }

    QString dialogStart;  // the file the last open-file dialog started with
    QStringList dialogFilters;
};

// Answers the parameters dialog: restore below `target` (typed as given).
std::function<void(RestoreParametersDialog&)> RestoreInto(const QString& target,
                                                          bool overwrite = false) {
    return [target, overwrite](RestoreParametersDialog& dialog) {
        QTest::mouseClick(dialog.TargetButton(), Qt::LeftButton);
        dialog.TargetBox()->clear();
        QTest::keyClicks(dialog.TargetBox(), target);
        if (overwrite) QTest::mouseClick(dialog.OverwriteBox(), Qt::LeftButton);
        QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    };
}

}  // namespace

class RestorePageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        g_set = new BackupSet;
        QVERIFY(g_set->ok);
    }
    void cleanupTestCase() { delete g_set; }

    // A catalog whose set the check finds damaged is said to be so when it
    // opens, and "Yes" salvages the set into a new one beside it, which then
    // opens; the damaged set is kept as it was.
    void aDamagedCatalogIsToldAndItsSetSalvagedBesideIt() {
        TempDir copy;
        const std::filesystem::path from = std::filesystem::path(g_set->Catalog()).parent_path();
        const std::string backups = copy / "backups";
        std::filesystem::create_directory(backups);
        for (const auto& entry : std::filesystem::directory_iterator(from))
            if (entry.is_regular_file() && entry.path().extension() == ".kdb")
                std::filesystem::copy_file(entry.path(), backups + "/" + entry.path().filename().string());
        const std::string catalog = backups + "/Sample_catalog.kdb";
        std::string bytes = ReadFile(catalog);
        bytes[34] += 1;  // the header's record count: one row more than the index holds
        WriteFile(catalog, bytes);

        RestoreFixture f;
        f.answers.QueueButton("Yes");
        f.answers.QueueButton("OK");
        f.SelectCatalog(catalog);
        QTRY_COMPARE_WITH_TIMEOUT(f.answers.boxes.size(), 2, kRestoreWaitMilliseconds);
        QVERIFY2(f.answers.boxes[0].startsWith(QString::fromStdString("Damaged catalog|The catalog " + catalog +
                                                                      " is damaged:\n")),
                 qPrintable(f.answers.boxes[0]));
        QVERIFY2(f.answers.boxes[1].startsWith(QString::fromStdString("Salvage|Salvaged ")) &&
                     f.answers.boxes[1].contains(QString::fromStdString(" rows into " + backups + "-salvaged; ")),
                 qPrintable(f.answers.boxes[1]));
        f.Settle();
        QTRY_VERIFY(!f.Page().Salvaging());
        QCOMPARE(f.Page().CatalogPath(), QString::fromStdString(backups + "-salvaged/Sample_catalog.kdb"));
        QVERIFY(f.Top("/") != nullptr);
        QCOMPARE(f.answers.boxes.size(), 2);  // the new set is sound
        QVERIFY(ReadFile(catalog) == bytes);
        QVERIFY(f.Page().SalvageButton()->isEnabled());
    }

    void tickedItemsAreRestoredBelowATypedDirectory() {
        RestoreFixture f;
        TempDir restored;
        f.SelectCatalog(g_set->Catalog());
        QCOMPARE(f.answers.dialogs, QStringList{"Select Restore Catalog"});
        QCOMPARE(f.Registry("LastRestoreCatalog"), g_set->Catalog());
        QVERIFY(f.Page().RestoreButton()->isEnabled());

        // A file of the expanded source directory, and a directory never
        // expanded, which stands for everything below it.
        QTreeWidgetItem* source = f.Expand(g_set->SourceItems());
        QVERIFY(source);
        uitest::ClickCheckBox(f.Tree(), ChildNamed(source, "a.txt"));
        uitest::ClickCheckBox(f.Tree(), ChildNamed(source, "docs"));

        QSignalSpy finished(&f.Page(), &RestorePage::restoreFinished);
        // Typed with a trailing backslash: used and kept without it.
        f.ClickRestore(RestoreInto(QString::fromStdString(restored.path()) + "\\"));
        const std::string stored = StoredFromNative(g_set->Source());
        QCOMPARE(Entries(f.window->RestoreEngine().RestoreSelections()),
                 (std::vector<std::string>{stored + "\\docs\\", stored + "\\a.txt"}));
        QCOMPARE(f.Registry("LastRestoreTo"), restored.path());

        // The worker's end reaches the page only through the event loop, so
        // until the spy waits the restore counts as running.
        QVERIFY(f.Page().Restoring());
        QVERIFY(!f.Page().RestoreButton()->isEnabled());
        QVERIFY(!f.Page().SelectButton()->isEnabled());
        QVERIFY(f.Page().RunningNote()->isVisible());
        QVERIFY(f.Page().RestoreProgress() && f.Page().RestoreProgress()->isVisible());
        QTest::mouseClick(f.Page().RestoreButton(), Qt::LeftButton);
        QTest::mouseClick(f.Page().SelectButton(), Qt::LeftButton);
        QCOMPARE(f.answers.dialogs.size(), 2);  // neither opened a dialog

        QVERIFY(finished.wait(kRestoreWaitMilliseconds));
        QCOMPARE(f.window->StatusText(),
                 QString("Restore finished: 3 files restored, 0 skipped, 0 failed"));
        QVERIFY(f.Page().RestoreButton()->isEnabled());
        QVERIFY(f.Page().SelectButton()->isEnabled());
        QVERIFY(!f.Page().RunningNote()->isVisible());
        QVERIFY(!f.Page().RestoreProgress());
        const std::string below = restored.path() + g_set->Source();
        for (const char* file : {"a.txt", "docs/b.txt", "docs/sub/c.txt"})
            QVERIFY2(ReadFile(below + "/" + file) == ReadFile(g_set->Source() + "/" + file), file);
        QVERIFY(!testing_support::FileExists(below + "/other/d.txt"));

        // Again without overwriting: the files there are skipped, and a
        // directory standing where a file goes makes that file fail.
        testing_support::RemoveTree(below + "/docs/sub/c.txt");
        testing_support::MakeDirectories(below + "/docs/sub/c.txt");
        f.ClickRestore([&](RestoreParametersDialog& dialog) {
            QVERIFY(dialog.OriginalButton()->isChecked());
            QCOMPARE(dialog.TargetBox()->text(), QString::fromStdString(restored.path()));
            RestoreInto(dialog.TargetBox()->text())(dialog);
        });
        QVERIFY(finished.wait(kRestoreWaitMilliseconds));
        QCOMPARE(f.window->StatusText(),
                 QString("Restore finished: 0 files restored, 2 skipped, 1 failed"));
    }

    void expandingReplacesThePlaceholderWithTheFiles() {
        RestoreFixture f;
        f.SelectCatalog(g_set->Catalog());
        QStringList toSource = g_set->SourceItems();
        QTreeWidgetItem* parent = f.Expand(toSource.mid(0, toSource.size() - 1));
        QVERIFY(parent);
        QTreeWidgetItem* source = ChildNamed(parent, toSource.back());
        QCOMPARE(ChildTexts(source), (QStringList{"?", "docs", "other"}));
        QCOMPARE(source->child(0)->data(0, Qt::UserRole).toInt(), 99);

        f.Tree()->expandItem(source);
        QVERIFY(f.Page().Loading());
        QCOMPARE(ChildTexts(source), (QStringList{"docs", "other", "Loading..."}));
        QVERIFY(!(source->child(2)->flags() & Qt::ItemIsUserCheckable));
        f.Settle();
        QCOMPARE(ChildTexts(source), (QStringList{"docs", "other", "a.txt"}));
        QVERIFY(source->isExpanded());
        f.Tree()->collapseItem(source);
        f.Tree()->expandItem(source);
        QVERIFY(!f.Page().Loading());
        QCOMPARE(ChildTexts(source), (QStringList{"docs", "other", "a.txt"}));

        // Ticked before it was expanded: its files come in as included.
        QTreeWidgetItem* docs = ChildNamed(source, "docs");
        uitest::ClickCheckBox(f.Tree(), docs);
        QCOMPARE(docs->checkState(0), Qt::Checked);
        QCOMPARE(docs->data(0, kImageRole).toInt(), kImageFolderIncluded);
        QCOMPARE(source->data(0, kImageRole).toInt(), kImageFolderPartial);
        f.Tree()->expandItem(docs);
        f.Settle();
        QCOMPARE(ChildTexts(docs), (QStringList{"sub", "b.txt"}));
        QCOMPARE(ChildNamed(docs, "b.txt")->data(0, kImageRole).toInt(), kImageFileIncluded);
    }

    // The catalog is read off the window's thread: the event loop keeps
    // running meanwhile, and a catalog opened while another is read (or
    // while an item of it is read) ends with its own items only.
    void aCatalogIsReadWhileTheWindowStaysResponsive() {
        constexpr int kMany = 1500;
        BackupSet big(kMany);
        QVERIFY(big.ok);
        RestoreFixture f;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(1);
        QSignalSpy done(&f.Page(), &RestorePage::loadingFinished);
        f.Page().OpenCatalog(QString::fromStdString(big.Catalog()));
        QVERIFY(f.Page().Loading());
        QCOMPARE(f.Tree()->topLevelItemCount(), 0);
        QVERIFY(!f.Page().RestoreButton()->isEnabled());
        QVERIFY(done.wait(kRestoreWaitMilliseconds));
        QVERIFY(ticks > 0);
        QVERIFY(f.Page().RestoreButton()->isEnabled());
        QTreeWidgetItem* source = f.Expand(big.SourceItems());
        QVERIFY(source);
        QTreeWidgetItem* many = ChildNamed(source, "many");
        QVERIFY(many);
        int directories = 0;
        for (int i = 0; i < many->childCount(); ++i)
            if (many->child(i)->data(0, Qt::UserRole).toInt() == 0) ++directories;
        QCOMPARE(directories, kMany);

        // An item being read, then the whole catalog being read, then another.
        f.Tree()->expandItem(ChildNamed(many, "d7"));
        QVERIFY(f.Page().Loading());
        f.Page().OpenCatalog(QString::fromStdString(big.Catalog()));
        f.Page().OpenCatalog(QString::fromStdString(g_set->Catalog()));
        f.Settle();
        QCOMPARE(f.Tree()->topLevelItemCount(), 1);
        QVERIFY(!f.Expand(big.SourceItems()));
        source = f.Expand(g_set->SourceItems());
        QVERIFY(source);
        QCOMPARE(ChildTexts(source), (QStringList{"docs", "other", "a.txt"}));
    }

    void aCatalogThatCannotBeOpenedEmptiesTheTreeAndSaysSo() {
        RestoreFixture f;
        // Cancelled: nothing changes.
        f.SelectCatalog("");
        QCOMPARE(f.Tree()->topLevelItemCount(), 0);
        QVERIFY(!f.Page().RestoreButton()->isEnabled());
        QVERIFY(f.Page().CatalogPath().isEmpty());

        f.SelectCatalog(g_set->Catalog());
        QCOMPARE(f.Tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* root = f.Tree()->topLevelItem(0);
        const QStringList before = ChildTexts(root);

        TempDir other;
        const std::string broken = other / "Broken_Catalog.kdb";
        WriteFile(broken, "this is no table file");
        f.SelectCatalog(broken);
        QCOMPARE(f.dialogStart, QString::fromStdString(g_set->Catalog()));
        QCOMPARE(f.dialogFilters, QStringList{"Keldra Catalog (*Catalog.kdb)"});
        QVERIFY2(f.window->StatusText().startsWith(
                     QString::fromStdString("problem opening catalog file (" + broken + ", ")),
                 qPrintable(f.window->StatusText()));
        // The other catalog's items are gone, not shown under this name.
        QCOMPARE(f.Tree()->topLevelItemCount(), 0);
        QVERIFY(f.Page().RestoreButton()->isEnabled());
        QCOMPARE(f.Registry("LastRestoreCatalog"), broken);

        // A catalog that opens clears the message.
        f.SelectCatalog(g_set->Catalog());
        QCOMPARE(f.window->StatusText(), QString());
        QCOMPARE(f.Tree()->topLevelItemCount(), 1);
        QCOMPARE(ChildTexts(f.Tree()->topLevelItem(0)), before);
    }

    void closingTheWindowLetsARunningRestoreFinish() {
        RestoreFixture f;
        TempDir restored;
        f.SelectCatalog(g_set->Catalog());
        uitest::ClickCheckBox(f.Tree(), f.Tree()->topLevelItem(0));
        f.ClickRestore(RestoreInto(QString::fromStdString(restored.path())));
        QVERIFY(f.Page().Restoring());
        f.window.reset();
        const std::string below = restored.path() + g_set->Source();
        for (const char* file : {"a.txt", "docs/b.txt", "docs/sub/c.txt", "other/d.txt"})
            QVERIFY2(ReadFile(below + "/" + file) == ReadFile(g_set->Source() + "/" + file), file);
    }

    void aCancelledRestoreStopsBetweenFilesWithTheRightCounts() {
        RestoreFixture f;
        TempDir restored;
        f.SelectCatalog(g_set->Catalog());
        uitest::ClickCheckBox(f.Tree(), f.Tree()->topLevelItem(0));
        qputenv("KELDRA_TEST_PAUSE_PER_FILE_MS", "400");
        QSignalSpy finished(&f.Page(), &RestorePage::restoreFinished);
        f.ClickRestore(RestoreInto(QString::fromStdString(restored.path())));
        RestoreProgressWindow* progress = f.Page().RestoreProgress();
        QVERIFY(progress && progress->isVisible());
        // The totals are known before the first file is written.
        QTRY_COMPARE(progress->FilesLine()->text(), QString("1 of 4 files"));
        const QString total = QLocale::c().formattedDataSize(6 + 70000 + 6 + 6, 1,
                                                             QLocale::DataSizeTraditionalFormat);
        QVERIFY2(progress->BytesLine()->text().endsWith(" of " + total),
                 qPrintable(progress->BytesLine()->text()));
        QCOMPARE(progress->Bar()->maximum(), 1000);  // no longer a busy bar
        QVERIFY(progress->CurrentFile()->toolTip().startsWith(QString::fromStdString(g_set->Source())));
        QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
        QVERIFY(!progress->CancelButton()->isEnabled());
        QVERIFY(finished.wait(kRestoreWaitMilliseconds));
        qunsetenv("KELDRA_TEST_PAUSE_PER_FILE_MS");

        const BackupEngine::RestoreCounts counts = f.window->RestoreEngine().LastRestoreCounts();
        QVERIFY(counts.cancelled);
        QVERIFY2(counts.restored >= 1 && counts.restored < 4, qPrintable(f.window->StatusText()));
        QCOMPARE(counts.restored + counts.notReached, 4);
        QCOMPARE(f.window->StatusText(),
                 QString("Restore cancelled: %1 files restored, 0 skipped, 0 failed, %2 not reached")
                     .arg(counts.restored)
                     .arg(counts.notReached));
        // Every file is there whole or not at all; no temporary file is left.
        int whole = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(restored.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = entry.path().string().substr(restored.path().size());
            QVERIFY2(relative.find(".keldra-restore") == std::string::npos, relative.c_str());
            QCOMPARE(ReadFile(entry.path()), ReadFile(relative));
            ++whole;
        }
        QCOMPARE(whole, counts.restored);
        QVERIFY(!f.Page().RestoreProgress());
    }

    void closingDuringARestoreAsksWhetherToCancelIt() {
        RestoreFixture f;
        TempDir restored;
        f.SelectCatalog(g_set->Catalog());
        uitest::ClickCheckBox(f.Tree(), f.Tree()->topLevelItem(0));
        qputenv("KELDRA_TEST_PAUSE_PER_FILE_MS", "300");
        QSignalSpy finished(&f.Page(), &RestorePage::restoreFinished);
        f.ClickRestore(RestoreInto(QString::fromStdString(restored.path())));
        const QString question =
            "Question|A restore is running. Do you want to cancel it and close the window?";
        f.answers.QueueButton("No");
        f.window->close();
        QCOMPARE(f.answers.boxes, QStringList{question});
        QVERIFY(f.window->isVisible());
        QVERIFY(f.Page().Restoring());
        f.answers.QueueButton("Yes");
        f.window->Exit();  // asks too: the restore would go on unseen
        QCOMPARE(f.answers.boxes, (QStringList{question, question}));
        QVERIFY(!f.window->isVisible());
        QVERIFY(finished.wait(kRestoreWaitMilliseconds));
        qunsetenv("KELDRA_TEST_PAUSE_PER_FILE_MS");
        QVERIFY(f.window->RestoreEngine().LastRestoreCounts().cancelled);
    }

    void progressTextsReachTheWindowOnItsOwnThread() {
        ProgressWindow window(nullptr);
        QCOMPARE(window.Text(), QString("Accessing File..."));
        QList<QThread*> threads;
        UiTextSink sink(&window, [&](const QString& text) {
            threads << QThread::currentThread();
            window.SetText(text);
        });
        std::thread worker([&] { sink.SetText("C:\\DATA\\A.TXT"); });
        worker.join();
        QCOMPARE(window.Text(), QString("Accessing File..."));  // queued, not shown yet
        QTRY_COMPARE(window.Text(), QString("/DATA/A.TXT"));  // shown as a native path
        QCOMPARE(threads, QList<QThread*>{window.thread()});
    }

    void theParametersDialogRefusesAMissingOrFileTarget() {
        RestoreFixture f;
        TempDir kept;
        RegistrySettings::WriteString("LastRestoreTo", kept.path());
        f.SelectCatalog(g_set->Catalog());
        WriteFile(kept / "a file", "not a directory");

        QSignalSpy finished(&f.Page(), &RestorePage::restoreFinished);
        f.ClickRestore([&](RestoreParametersDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QString("Restore Parameters"));
            QVERIFY(dialog.OriginalButton()->isChecked());
            QVERIFY(!dialog.TargetButton()->isChecked());
            QCOMPARE(dialog.TargetBox()->text(), QString::fromStdString(kept.path()));
            QCOMPARE(dialog.DatePicker()->date(), QDate::currentDate());
            QVERIFY(!dialog.OverwriteBox()->isChecked());
            QVERIFY(!dialog.NumericOwnersBox()->isChecked());
            QVERIFY(dialog.StartButton()->isDefault());

            const struct {
                QString typed;
                QString box;
            } refused[] = {
                {"   ", "Error|Please specify a location/directory to restore to"},
                {QString::fromStdString(kept / "a file"),
                 "Error|Please specify a valid location/directory to restore to"},
                {QString::fromStdString(kept / "missing"),
                 "Error|Please specify a valid location/directory to restore to"},
            };
            for (const auto& c : refused) {
                f.answers.boxes.clear();
                QTest::mouseClick(dialog.TargetButton(), Qt::LeftButton);
                dialog.TargetBox()->clear();
                QTest::keyClicks(dialog.TargetBox(), c.typed);
                QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
                QCOMPARE(f.answers.boxes, QStringList{c.box});
                QVERIFY(dialog.isVisible());
            }
            // The original place: "LastRestoreTo" stays as it was.
            QTest::mouseClick(dialog.OriginalButton(), Qt::LeftButton);
            QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
        });
        QCOMPARE(f.Registry("LastRestoreTo"), kept.path());
        // Nothing ticked: the run restores nothing.
        QVERIFY(Entries(f.window->RestoreEngine().RestoreSelections()).empty());
        QVERIFY(finished.wait(kRestoreWaitMilliseconds));
        QCOMPARE(f.window->StatusText(),
                 QString("Restore finished: 0 files restored, 0 skipped, 0 failed"));

        // Cancel starts nothing.
        f.ClickRestore([](RestoreParametersDialog& dialog) {
            QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        });
        QVERIFY(!f.Page().Restoring());
    }
};

QTEST_MAIN(RestorePageTest)
#include "restore_page_test.moc"
