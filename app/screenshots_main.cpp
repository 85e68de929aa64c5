// Grabs the real main window, offscreen, over a sample settings file, a
// sample directory tree and a backup set of it: one PNG per job page and one
// of the "Restore" tab, for the README. Run it through scripts/screenshots.
// With a session bus whose notification service records what it receives
// (KELDRA_SCREENSHOT_NOTICES names its record), also the notice of a failed
// run as that service got it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "config/settings_file.h"
#include "app/job_runner.h"
#include "engine/backup/run_status.h"
#include "frame/log.h"
#include "frame/registry_settings.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "ui/backup_page.h"
#include "ui/exclude_page.h"
#include "ui/dialog_helper.h"
#include "ui/first_run_guide.h"
#include "ui/job_run_view.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/restore_page.h"
#include "ui/restore_find_panel.h"
#include "ui/restore_parameters_dialog.h"
#include "ui/restore_progress_window.h"
#include "ui/selections_page.h"

namespace {

void WriteText(const QString& path, const std::string& text) {
    QDir().mkpath(QFileInfo(path).path());
    platform::WriteFileAtomically(path.toStdString(), text, 0644);
}

// A small home folder to browse: D: is mapped onto it.
void MakeSampleTree(const QString& root) {
    WriteText(root + "/Documents/Reports/2026-q3.txt", "Third quarter\n");
    WriteText(root + "/Documents/Reports/2026-q4.txt", "Fourth quarter\n");
    WriteText(root + "/Documents/Letters/bank.txt", "Dear bank\n");
    WriteText(root + "/Documents/todo.txt", "Back up\n");
    WriteText(root + "/Documents/notes.tmp", "An editor's scratch copy\n");
    // What job 1's rules leave out, for the preview.
    WriteText(root + "/Documents/Reports/2026-q4.txt.tmp", "Fourth quarter, unsaved\n");
    WriteText(root + "/Documents/Reports/.thumbnails/CACHEDIR.TAG",
              "Signature: 8a477f597d28d172789f06886806bc55\n");
    WriteText(root + "/Documents/Reports/.thumbnails/2026-q4.png", "not a picture");
    WriteText(root + "/Pictures/holiday.jpg", "not a picture");
}

std::string SampleSettings(const QString& sample, const QString& backups) {
    return "[Jobs]\n1=Documents\n2=Pictures\n"
           "[DriveLetters]\nD=" + sample.toStdString() + "\n"
           "[Drives]\n1=C:\n2=D:\n"
           "[Drive1]\nuser=\npassword=\n[Drive2]\nuser=\npassword=\n"
           "[Job1]\nDirectory=" + backups.toStdString() + "\n"
           "Exclude1=*.tmp\nExclude2=node_modules/\nSkipCacheDirectories=1\nKeepFullSets=3\n"
           "[Job1Selections]\n1=2,Documents\\Reports\n2=2,Documents\\todo.txt\n"
           "[Job1Schedule]\nTime=7200\nFullType=1\nFullWeekdays=16\nFullDays=1\n"
           "IncrementalType=1\nIncrementalWeekdays=111\nIncrementalDays=1\n"
           "MakeBackupOfLastFull=1\n";
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// Runs the event loop until `busy` is false, at most 20 seconds.
void Settle(const std::function<bool()>& busy) {
    QElapsedTimer waited;
    waited.start();
    while (busy() && waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    QApplication::processEvents();
}

// The top item shown as `text` (the trees show native paths).
QTreeWidgetItem* TopNamed(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
}

QString g_sampleRoot;  // the sample home folder, D:

void ExpandSample(QTreeWidget* tree, const std::function<bool()>& busy = [] { return false; }) {
    QTreeWidgetItem* drive = TopNamed(tree, g_sampleRoot);
    if (!drive) return;
    tree->expandItem(drive);
    Settle(busy);
    if (QTreeWidgetItem* documents = ChildNamed(drive, "Documents")) tree->expandItem(documents);
    Settle(busy);
}

// The catalog of job 1's set, opened and browsed, with one directory ticked.
void BrowseSampleSet(RestorePage* page, const QString& catalog) {
    const auto loading = [page] { return page->Loading(); };
    page->OpenCatalog(catalog);
    Settle(loading);
    QTreeWidget* tree = page->Tree();
    if (tree->topLevelItemCount() == 0) return;
    ExpandSample(tree, loading);
    QTreeWidgetItem* documents = ChildNamed(TopNamed(tree, g_sampleRoot), "Documents");
    if (!documents) return;
    if (QTreeWidgetItem* reports = ChildNamed(documents, "Reports")) {
        tree->expandItem(reports);
        Settle(loading);
        reports->setCheckState(0, Qt::Checked);  // through the ticking rules
    }
}

// The window with `above` (a window of its own over it) drawn where it lies.
bool Save(QWidget& window, const QString& file, QWidget* above = nullptr) {
    // Twice: a layout request posted while the first ran is served too.
    QApplication::processEvents();
    QApplication::processEvents();
    QPixmap shot = window.grab();
    if (above) {
        QPainter painter(&shot);
        painter.drawPixmap(above->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                           above->grab());
    }
    if (!shot.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

// The last notice in the test service's record ("summary=", "body=",
// "actions=" lines, "--" after each notice).
std::map<std::string, std::string> LastNotice(const QString& record) {
    QFile file(record);
    std::map<std::string, std::string> notice, current;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return notice;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const std::string line = raw.toStdString();
        if (line == "--") {
            notice = current;
            current.clear();
        } else if (const size_t equals = line.find('='); equals != std::string::npos) {
            current[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return notice;
}

// A bubble drawn the way desktops show a notice: the program's icon and
// name, the summary in bold, the body, and the action's button.
bool SaveNotice(const std::map<std::string, std::string>& notice, const QString& file) {
    QFrame bubble;
    bubble.setObjectName("bubble");
    bubble.setStyleSheet("#bubble { background: #2b2f36; border-radius: 10px; } QLabel { color: #f2f2f2; }"
                         "QPushButton { color: #f2f2f2; background: #3d434c; border: none; border-radius: 6px;"
                         " padding: 5px 14px; }");
    bubble.setFixedWidth(380);
    auto* layout = new QHBoxLayout(&bubble);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* icon = new QLabel(&bubble);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* app = new QLabel("Keldra", &bubble);
    app->setStyleSheet("color: #b8bec8; font-size: 11px;");
    auto* summary = new QLabel(QString::fromStdString(notice.at("summary")), &bubble);
    summary->setStyleSheet("font-weight: bold;");
    summary->setWordWrap(true);
    auto* body = new QLabel(QString::fromStdString(notice.at("body")), &bubble);
    body->setWordWrap(true);
    texts->addWidget(app);
    texts->addWidget(summary);
    texts->addWidget(body);
    const QStringList actions = QString::fromStdString(notice.count("actions") ? notice.at("actions") : "").split('|');
    // Pairs of key and label; the "default" one is a click on the bubble.
    if (actions.size() >= 4) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new QPushButton(actions[3], &bubble));
        texts->addLayout(row);
    }
    layout->addLayout(texts, 1);
    bubble.adjustSize();
    bubble.show();
    return Save(bubble, file);
}

// A run of job 1 that fails on a full disk, told to the desktop; then its
// status as if the last good run were some days back, and the window's marks.
bool SaveFailure(MainWindow& window, const QString& home, const QString& backups, const QString& output) {
    WriteText(g_sampleRoot + "/Documents/todo.txt", "Back up today\n");  // something to store
    const std::string statusPath = (backups + "/Documents.status").toStdString();
    std::string text;
    RunStatus good;
    if (platform::ReadWholeFile(statusPath, text) == 0) ParseRunStatus(text, good);
    const QString record = qEnvironmentVariable("KELDRA_SCREENSHOT_NOTICES");
    const std::string program = platform::ExecutablePath();
    const std::string keldra = program.substr(0, program.rfind('/')) + "/../keldra";
    std::string out, err;
    int exitCode = 0;
    platform::RunCommand({keldra, "-J", "1"}, "", out, err, exitCode,
                         {{"KELDRA_TEST_ENOSPC_AT_WRITE", "1"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                          {"QT_QPA_PLATFORM", ""}, {"KELDRA_HOME", home.toStdString()}});
    if (!record.isEmpty()) {
        const std::map<std::string, std::string> notice = LastNotice(record);
        if (notice.count("summary") == 0) {
            std::fprintf(stderr, "the notification service recorded no notice (the run ended with %d)\n", exitCode);
            return false;
        }
        if (!SaveNotice(notice, output + "/notification.png")) return false;
    }
    RunStatus status;
    if (platform::ReadWholeFile(statusPath, text) == 0 && ParseRunStatus(text, status)) {
        status.lastGoodTime = QDateTime(QDate(2026, 12, 12), QTime(2, 0)).toSecsSinceEpoch();
        if (status.lastGoodFiles == 0) {
            status.lastGoodFiles = good.filesStored;
            status.lastGoodBytes = good.bytesStored;
        }
        platform::WriteFileAtomically(statusPath, FormatRunStatus(status), 0644);
    }
    BackupPage* backup = window.Backup();
    window.Tabs()->setCurrentIndex(MainWindow::kBackup);
    backup->JobList()->setCurrentRow(0);
    backup->JobTabs()->setCurrentIndex(BackupPage::kGeneral);
    bool shown = false;
    QObject::connect(backup, &BackupPage::healthShown, [&shown] { shown = true; });
    backup->ShowHealth();
    Settle([&] { return !shown; });
    return Save(window, output + "/backup-health.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    // A fixed place, so that the pictures show a path a reader can follow.
    QDir("/tmp/keldra-screenshots").removeRecursively();
    QDir().mkpath("/tmp/keldra-screenshots");
    struct Scratch {
        QString path() const { return "/tmp/keldra-screenshots"; }
        ~Scratch() { QDir(path()).removeRecursively(); }
    } scratch;
    const QString home = scratch.path() + "/program";
    QDir().mkpath(home);
    QDir().mkpath(scratch.path() + "/config");
    QDir().mkpath(scratch.path() + "/tasks");
    const QString sample = scratch.path() + "/home/ann";
    const QString backups = scratch.path() + "/media/usb-disk/Keldra backups";
    g_sampleRoot = sample;
    MakeSampleTree(sample);
    QDir().mkpath(backups);
    setenv("KELDRA_HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toLocal8Bit().constData(), 1);
    setenv("KELDRA_SCHEDULER", ("dir:" + scratch.path() + "/tasks").toLocal8Bit().constData(), 1);
    WriteText(QString::fromStdString(platform::SettingsPath()), SampleSettings(sample, backups));
    // The same settings for the keldra -J run that the window watches.
    WriteText(home + "/keldra.ini", SampleSettings(sample, backups));
    // A scheduled run of job 1 (it backs up every day): the lines of the Log
    // page and the set that the "Restore" tab browses.
    WriteLog("Keldra (version 1.002) starting on %s...", platform::ComputerName(15).c_str());
    RunScheduledJob("1");
    WriteLog("Done");

    QApplication application(argc, argv);
    ExcludePage::SetPreviewer(
        [](const std::string& job, RunPreview& preview) { return PreviewJob(job, preview, WriteLog); });
    RegistrySettings::SetKeyPath("Morlane", "Keldra", "");
    SettingsFile settings;
    settings.SetLogFunction(WriteLog);
    MainWindow window(settings);
    window.show();  // at its first size
    QDir().mkpath(output);

    const char* const pages[BackupPage::kJobPages] = {"general", "drives", "selections",
                                                      "exclude", "schedule", "log"};
    BackupPage* backup = window.Backup();
    for (int i = 0; i < BackupPage::kJobPages; ++i) {
        backup->JobTabs()->setCurrentIndex(i);
        if (i == BackupPage::kSelections)
            ExpandSample(backup->Selections()->Tree(), [&] { return backup->Selections()->Listing(); });
        if (!Save(window, output + "/backup-" + pages[i] + ".png")) return 1;
    }
    // The preview of job 1's next run, in its dialog.
    bool previewSaved = false;
    ui::SetDialogAnswerer([&](QDialog& dialog) {
        dialog.show();
        QApplication::processEvents();
        previewSaved = Save(dialog, output + "/backup-preview.png");
        dialog.reject();
    });
    backup->JobTabs()->setCurrentIndex(BackupPage::kExclude);
    backup->Exclude()->PreviewButton()->click();
    Settle([&] { return backup->Exclude()->Previewing(); });
    Settle([&] { return !previewSaved; });
    ui::SetDialogAnswerer({});
    if (!previewSaved) return 1;
    // A run of job 1 started outside the window, slowed down to be seen,
    // with the estimate that the first run's totals give.
    backup->JobTabs()->setCurrentIndex(BackupPage::kGeneral);
    const std::string program = platform::ExecutablePath();
    const std::string keldra = program.substr(0, program.rfind('/')) + "/../keldra";
    platform::SpawnDetached({keldra, "-J", "1"}, home.toStdString(),
                            {{"KELDRA_TEST_PAUSE_PER_FILE_MS", "700"}, {"DISPLAY", ""},
                             {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    JobRunView* run = backup->RunView();
    Settle([&] { return !run->Running() || run->Bar()->value() <= 0; });
    if (!Save(window, output + "/backup-running.png")) return 1;
    run->StopJob();
    Settle([&] { return run->Running(); });

    // One more run after a change and a deletion, for the changes between runs.
    WriteText(scratch.path() + "/sample/Documents/Reports/2026-q4.txt", "Fourth quarter, revised\n");
    QFile::remove(scratch.path() + "/sample/Documents/Reports/2026-q3.txt");
    RunScheduledJob("1");

    window.Tabs()->setCurrentIndex(MainWindow::kRestore);
    RestorePage* restore = window.Restore();
    BrowseSampleSet(restore, backups + "/Documents_catalog.kdb");
    window.SetStatusText(QString());
    if (!Save(window, output + "/restore.png")) return 1;

    // The versions of a file, a search and the changes between runs.
    RestoreFindPanel* find = restore->FindPanel();
    if (QTreeWidgetItem* current = restore->Tree()->currentItem(); !current || current->childCount() > 0) {
        QTreeWidgetItemIterator it(restore->Tree());
        for (; *it; ++it)
            if ((*it)->childCount() == 0 && !(*it)->text(1).isEmpty()) break;
        if (*it) restore->Tree()->setCurrentItem(*it);
    }
    Settle([&] { return find->Versions()->Busy(); });
    if (!Save(window, output + "/restore-versions.png")) return 1;
    find->setCurrentIndex(RestoreFindPanel::kSearch);
    find->Search()->Pattern()->setText("*.txt");
    find->Search()->Search();
    Settle([&] { return find->Search()->Searching(); });
    if (!Save(window, output + "/restore-search.png")) return 1;
    find->setCurrentIndex(RestoreFindPanel::kChanges);
    Settle([&] { return find->Changes()->Busy(); });
    find->Changes()->Compare();
    Settle([&] { return find->Changes()->Busy(); });
    if (!Save(window, output + "/restore-changes.png")) return 1;
    find->setCurrentIndex(RestoreFindPanel::kVersions);

    // The restore dialog, saying what it would write.
    bool dialogSaved = true;
    ui::SetDialogAnswerer([&](QDialog& dialog) {
        auto* parameters = qobject_cast<RestoreParametersDialog*>(&dialog);
        if (parameters) {
            parameters->OverwriteBox()->setChecked(true);
            Settle([&] { return parameters->Counting(); });
            parameters->show();
            QApplication::processEvents();
            dialogSaved = Save(*parameters, output + "/restore-dialog.png");
        }
        dialog.reject();
    });
    restore->StartRestore();
    if (!dialogSaved) return 1;

    // A restore under way, slowed down to be seen.
    const QString target = scratch.path() + "/restored";
    QDir().mkpath(target);
    ui::SetDialogAnswerer([&](QDialog& dialog) {
        auto* parameters = qobject_cast<RestoreParametersDialog*>(&dialog);
        if (!parameters) return dialog.reject();
        parameters->TargetButton()->click();
        parameters->TargetBox()->setText(target);
        parameters->StartButton()->click();
    });
    qputenv("KELDRA_TEST_PAUSE_PER_FILE_MS", "700");
    restore->Tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    restore->StartRestore();
    Settle([&] {
        return restore->RestoreProgress() && restore->RestoreProgress()->Counts().filesDone < 1;
    });
    if (restore->RestoreProgress()) restore->RestoreProgress()->Update();
    if (!Save(window, output + "/restore-progress.png", restore->RestoreProgress())) return 1;
    restore->CancelRestore();
    Settle([&] { return restore->Restoring(); });
    ui::SetDialogAnswerer({});

    // The guide a first start offers, over the window.
    qputenv("HOME", sample.toLocal8Bit());
    window.Tabs()->setCurrentIndex(MainWindow::kBackup);
    FirstRunGuide guide(settings, &window);
    guide.DestinationBox()->setEditText(backups);
    guide.show();
    QApplication::processEvents();
    guide.move(window.mapToGlobal(QPoint((window.width() - guide.width()) / 2, 80)));
    if (!Save(window, output + "/first-run.png", &guide)) return 1;
    guide.hide();
    return SaveFailure(window, home, backups, output) ? 0 : 1;
}
