/*
 * Ties the backup page, the restore page and the menus to one settings object. SaveCommand and
 * AskToSave both lead to SaveSettings, but only while settings_.modified is set, and they clear it
 * first. SaveSettings writes the file at once and leaves the scheduled task to a background queue,
 * with schedulesSaving_ counting the updates under way. Escape and the Exit command close the
 * window as its close box does, so they all pass through closeEvent, which deals with a running
 * restore, then unsaved changes, then the window's place.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "config/settings_file.h"
#include "config/task_scheduler.h"
#include "engine/backup_engine.h"
#include "frame/log.h"
#include "frame/program_info.h"
#include "frame/registry_settings.h"
#include "platform/display_path.h"
#include "platform/message_box.h"
#include "platform/program_paths.h"
#include "ui/about_box.h"
#include "ui/backup_page.h"
#include "ui/damaged_sets.h"
#include "ui/dialog_helper.h"
#include "ui/first_run_guide.h"
#include "ui/job_name_dialog.h"
#include "ui/job_run_view.h"
#include "ui/pictures.h"
#include "ui/restore_page.h"
#include "ui/run_as_dialog.h"
#include "ui/run_job_now.h"
#include "ui/window_position.h"

namespace {

// PlaceWindow and SavePlace must use the same name, or the saved place is not found at the next
// start.
const char* const kPositionValue = "WindowPosition";
// The first size shows every job page whole (the schedule page, the tallest,
// needs about 360 pixels below the job list's third).
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 660;
// The window may be made this small; the pages then scroll or shrink, never
// below their own least size.
constexpr int kMinimumWidth = 450;
constexpr int kMinimumHeight = 350;

}  // namespace

MainWindow::MainWindow(SettingsFile& settings)
    : settings_(settings),
      tabs_(new QTabWidget(this)),
      restoreEngine_(std::make_unique<BackupEngine>(WriteLog)) {
    setWindowIcon(ProgramIcon());
    statusBar()->showMessage(QString());
    // Must come before the backup page is connected below: it creates stopJob_, the receiver of
    // that connection.
    BuildMenus();

    setCentralWidget(tabs_);
    backup_ = new BackupPage(*this, nullptr);
    connect(backup_->RunView(), &JobRunView::runningChanged, stopJob_, &QAction::setEnabled);
    tabs_->addTab(backup_, QStringLiteral("Backup"));
    restoreHolder_ = new QWidget;
    new QVBoxLayout(restoreHolder_);
    restoreHolder_->layout()->setContentsMargins(0, 0, 0, 0);
    tabs_->addTab(restoreHolder_, QStringLiteral("Restore"));
    tabs_->setCurrentIndex(kBackup);
    // Connected only after both tabs are in: adding the first tab to an empty tab widget already
    // emits currentChanged, which would call ShowTopPage in the middle of construction.
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::ShowTopPage);

    winId();  // the frame's size is known only once the window exists
    // The limits are those of the outer rectangle, frame included.
    const QSize frame = frameGeometry().size() - geometry().size();
    // Qt's limits leave the frame out, so it is taken off here. With a frame adding 10 x 30
    // pixels, the minimum passed on is 440 x 320, which makes 450 x 350 on screen.
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight) - frame);
    setMaximumSize(QSize(2000, 2000) - frame);
    PlaceWindow();
    setWindowTitle(QStringLiteral("%1 %2").arg(QString::fromLatin1(kProductName),
                                               QString::fromLatin1(kVersionText)));
    SetStatusText(QString());

    // Escape closes as "Exit" does, asking about unsaved changes.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MainWindow::Exit);
    // The zero delay puts the call off until the event loop runs, so no message box holds up the
    // constructor. With the window as context, the call is dropped if the window goes first.
    QTimer::singleShot(0, this, &MainWindow::TellDamagedSets);
}

// The status bar keeps the first note after the boxes are closed, until another text replaces it.
// With two damaged sets, the first note goes to the bar and two boxes follow, one after the other.
void MainWindow::TellDamagedSets() {
    const QStringList notes = DamagedSetNotes(settings_);
    if (notes.isEmpty()) return;
    SetStatusText(notes.front());
    for (const QString& note : notes)
        platform::ShowMessageBox(note.toLocal8Bit().toStdString(), "Damaged backup set",
                                 platform::MessageIcon::Warning, platform::MessageButtons::Ok);
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("New Job..."), this, &MainWindow::NewJob);
    file->addAction(QStringLiteral("Duplicate Job..."), this, &MainWindow::DuplicateJob);
    // The state is worked out each time the menu opens, so adding or deleting a job needs no
    // update here. The lambda tests backup_ because the menus are built before that page exists.
    deleteJob_ = file->addAction(QStringLiteral("Delete Job..."), this, &MainWindow::DeleteJob);
    // The last job stays: the pages always edit one.
    connect(file, &QMenu::aboutToShow, this,
            [this] { deleteJob_->setEnabled(backup_ && backup_->JobList()->count() > 1); });
    file->addSeparator();
    file->addAction(QStringLiteral("Save"), this, &MainWindow::SaveCommand);
    file->addSeparator();
    file->addAction(QStringLiteral("Run Job Now"), this, &MainWindow::RunJobNow);
    stopJob_ = file->addAction(QStringLiteral("Stop Job"), this, &MainWindow::StopJob);
    // Disabled until the run view's runningChanged signal reports a run; the constructor makes
    // that connection.
    stopJob_->setEnabled(false);
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, &MainWindow::Exit);
    // cron runs a job as the owner of the crontab: an account would do nothing.
    if (SchedulerKeepsAccounts(platform::EnvironmentValue("KELDRA_SCHEDULER"))) {
        // The menu holds this one command, so without it the whole menu is left out.
        QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
        edit->addAction(QStringLiteral("Run Jobs As..."), this,
                        [this] { AskForRunAsAccount(settings_, this); });
    }
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About"), this, [this] { ShowAboutBox(this); });
}

// Deleting null does nothing, which covers a window whose restore page was never created.
MainWindow::~MainWindow() {
    // The page's worker uses the engine, which goes before the child widgets.
    delete restore_;
}

bool MainWindow::ShowLogOfJob(int number) {
    tabs_->setCurrentIndex(kBackup);
    return backup_->ShowLogOfJob(number);
}

// The restore page is built on the first visit and kept for later ones, so switching tabs does not
// lose its state. The status text is cleared on every change of tab, since it belonged to the page
// just left.
void MainWindow::ShowTopPage(int index) {
    if (index == kRestore && !restore_) {
        restore_ = new RestorePage(*this, *restoreEngine_, statusBar(), restoreHolder_);
        restoreHolder_->layout()->addWidget(restore_);
    }
    SetStatusText(QString());
}

void MainWindow::AskToSave() {
    if (!settings_.modified) return;
    // Cleared before the question, so answering No also settles it: the edits stay in memory, but
    // they are not asked about again until something sets the flag anew.
    settings_.modified = false;
    const platform::MessageAnswer answer = platform::ShowMessageBox(
        "Do you want to save your job setting changes?", "Question",
        platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer != platform::MessageAnswer::Yes) return;
    WriteLog("Saving changes...");
    SaveSettings();
}

void MainWindow::SetStatusText(const QString& text) { statusBar()->showMessage(text); }

// Reads the bar rather than a stored copy, because the restore page is given the same bar and can
// write to it without SetStatusText.
QString MainWindow::StatusText() const { return statusBar()->currentMessage(); }

void MainWindow::SaveCommand() {
    if (!settings_.modified) return;
    settings_.modified = false;
    WriteLog("Saving changes...");
    SaveSettings();
}

// SaveFile returns what the scheduler needs to know, and the worker gets that and the log function
// as copies, so it does not touch settings_ while the user goes on editing.
void MainWindow::SaveSettings() {
    const SettingsFile::ScheduledTask task = settings_.SaveFile(this);
    if (backup_) backup_->WatchSelectedJob();  // its destination may have moved
    ++schedulesSaving_;
    setCursor(Qt::BusyCursor);
    const LogFunction log = settings_.GetLogFunction();
    scheduleSaves_.Run<bool>(
        this, [log, task] { return SettingsFile::UpdateTask(log, task); },
        [this](bool) {
            // Only the last pending update restores the cursor and emits the signal. Two quick
            // saves raise the count to 2; the first to finish lowers it to 1 and returns, the
            // second reaches 0, so scheduleSaved is emitted once for both.
            if (--schedulesSaving_ > 0) return;
            unsetCursor();
            emit scheduleSaved();
        });
}

void MainWindow::NewJob() {
    const std::optional<QString> name =
        AskForJobName(this, QStringLiteral("New Job"), QStringLiteral("New job"));
    // Without a name, or when AddJob refuses it, the command ends with the pages as they were. The
    // flag is what sets this apart from DuplicateJob, which passes true.
    if (!name || !backup_->AddJob(*name, false)) return;
    backup_->JobTabs()->setCurrentIndex(BackupPage::kGeneral);
}

void MainWindow::DuplicateJob() {
    // Read before the dialog to build its suggestion: for a job named "Photos" it offers "Copy of
    // Photos".
    const QString original = backup_->SelectedJobName();
    const std::optional<QString> name =
        AskForJobName(this, QStringLiteral("Duplicate Job"), QStringLiteral("Copy of %1").arg(original));
    if (!name || !backup_->AddJob(*name, true)) return;
    backup_->JobTabs()->setCurrentIndex(BackupPage::kGeneral);
}

void MainWindow::DeleteJob() {
    // The menu item is disabled for a single job, but this method is public and can be called
    // without the menu, so the rule is kept here too.
    if (backup_->JobList()->count() < 2) return;
    // The name and the directory are fetched while the job is still the current one; after the
    // deletion they would no longer describe it.
    const std::string name = backup_->SelectedJobName().toLocal8Bit().toStdString();
    const std::string where = platform::DisplayPathOf(settings_.BackupDirectoryOfCurrentJob());
    const std::string question = "Delete the job \"" + name +
                                 "\"? Its settings and its scheduled run are removed. "
                                 "Its backups are not: they stay in " + where + ".";
    if (platform::ShowMessageBox(question, "Delete Job", platform::MessageIcon::Question,
                                 platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes)
        return;
    WriteLog("Deleting job \"%s\"; its backups stay in %s", name.c_str(), where.c_str());
    backup_->DeleteSelectedJob();
}

// Shares the queue and the counter with SaveSettings, so a deletion asked for after a save runs
// after that save's update, and the busy cursor stays until both are done.
void MainWindow::DeleteSchedule(int number) {
    ++schedulesSaving_;
    setCursor(Qt::BusyCursor);
    const LogFunction log = settings_.GetLogFunction();
    scheduleSaves_.Run<bool>(
        this, [log, number] { return SettingsFile::DeleteTask(log, number); },
        [this](bool) {
            if (--schedulesSaving_ > 0) return;
            unsetCursor();
            emit scheduleSaved();
        });
}

// The guide changes the settings only in Apply, after it was accepted. SaveCommand then writes
// them only if settings_.modified is set by that time.
bool MainWindow::OfferFirstRunGuide() {
    if (!IsFirstStart(settings_)) return false;
    FirstRunGuide guide(settings_, this);
    if (ui::RunDialog(guide) != QDialog::Accepted) return false;
    const QString name = guide.Apply();
    backup_->ShowSelectedJob(name);
    SaveCommand();
    return true;
}

void MainWindow::RunJobNow() {
    RunJobTaskNow(settings_.currentJobNumber);
    backup_->RunView()->Refresh();
}

void MainWindow::StopJob() { backup_->RunView()->StopJob(); }

void MainWindow::Exit() { close(); }

// The restore question comes first because it alone can keep the window open: refusing it must
// leave the changes unasked about and the place unsaved. Answering No in AskToSave does not stop
// the close.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The window does not vanish while a restore goes on behind it.
    if (restore_ && restore_->Restoring()) {
        const platform::MessageAnswer answer = platform::ShowMessageBox(
            "A restore is running. Do you want to cancel it and close the window?", "Question",
            platform::MessageIcon::Question, platform::MessageButtons::YesNo);
        if (answer != platform::MessageAnswer::Yes) {
            // A close event arrives accepted, so returning without this would still close the
            // window.
            event->ignore();
            return;
        }
        restore_->CancelRestore();
    }
    AskToSave();
    SavePlace();
    event->accept();
}

void MainWindow::PlaceWindow() {
    WidgetPosition position(this);
    RegistrySettings::LoadWindowPosition(position, kPositionValue, kDefaultWidth, kDefaultHeight);
}

void MainWindow::SavePlace() {
    // The place is stored once per window; a further close event leaves the stored one alone.
    if (placeSaved_) return;
    placeSaved_ = true;
    const WidgetPosition position(this);
    RegistrySettings::SaveWindowPosition(position, kPositionValue, false);
}
