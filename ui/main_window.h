// The program's one top-level window: the menus, the "Backup" and "Restore"
// tabs and the status bar. It edits the jobs of the program's settings
// object, which outlives it. User-interface thread only.
#pragma once

#include <QMainWindow>

#include <memory>

#include "ui/background_work.h"
#include "ui/job_host.h"

class BackupEngine;
class BackupPage;
class QAction;
class QTabWidget;
class RestorePage;
class SettingsFile;

class MainWindow : public QMainWindow, public JobHost {
    Q_OBJECT

public:
    enum TopPage { kBackup = 0, kRestore = 1 };

    explicit MainWindow(SettingsFile& settings);
    // Waits for a running restore before the restore engine goes.
    ~MainWindow() override;

    // JobHost
    SettingsFile& Settings() override { return settings_; }
    QWidget* Owner() override { return this; }
    void AskToSave() override;
    void SaveSettings() override;
    void SetStatusText(const QString& text) override;
    void DeleteSchedule(int number) override;

    // The commands of the menus.
    // "File > New Job": asks for a name, adds the job and shows its pages.
    void NewJob();
    // "File > Duplicate Job": the same, for a copy of the selected job.
    void DuplicateJob();
    // "File > Delete Job": asks, then removes the selected job's settings
    // and scheduled run; its backup set stays where it is, which it says.
    void DeleteJob();
    void SaveCommand();
    // On a first start (see IsFirstStart), offers the guide that sets the
    // job up; saved, the job is scheduled. Returns whether it was saved.
    bool OfferFirstRunGuide();
    void RunJobNow();
    // "File > Stop Job": asks the selected job's run to stop cleanly.
    void StopJob();
    // Shows job `number`'s Log page on the "Backup" tab (the notice's "Open
    // log"); false, showing what it showed, when there is no such job.
    bool ShowLogOfJob(int number);
    // Closes the window; unsaved changes are asked about first, as with
    // Escape and the close box.
    void Exit();

    QTabWidget* Tabs() const { return tabs_; }
    BackupPage* Backup() const { return backup_; }
    QWidget* RestoreHolder() const { return restoreHolder_; }
    // The "Restore" tab's page, created on its first showing; null before.
    RestorePage* Restore() const { return restore_; }
    // The program's one engine for restores; it lives as long as the window.
    BackupEngine& RestoreEngine() { return *restoreEngine_; }
    QString StatusText() const;
    // Whether a save is still updating the scheduled task (it runs crontab,
    // off the window's thread).
    bool SavingSchedule() const { return schedulesSaving_ > 0; }

signals:
    // The scheduled task of a save has been updated, or its failure logged.
    void scheduleSaved();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void ShowTopPage(int index);
    // Says which jobs' sets their last runs found damaged (once the window
    // shows, so that the box has its owner on screen).
    void TellDamagedSets();
    void PlaceWindow();
    void SavePlace();

    SettingsFile& settings_;
    QTabWidget* tabs_;
    QAction* stopJob_ = nullptr;
    QAction* deleteJob_ = nullptr;
    BackupPage* backup_ = nullptr;
    QWidget* restoreHolder_ = nullptr;
    std::unique_ptr<BackupEngine> restoreEngine_;
    RestorePage* restore_ = nullptr;
    bool placeSaved_ = false;
    int schedulesSaving_ = 0;
    // Last: its destructor waits for the task updates under way. One at a
    // time, in the order of the saves.
    BackgroundWork scheduleSaves_{1};
};
