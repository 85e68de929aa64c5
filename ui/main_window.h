// The program's one top-level window: the menus, the "Backup" and "Restore"
// tabs and the status bar. It edits the jobs of the program's settings
// object, which outlives it. User-interface thread only.
#pragma once

#include <QMainWindow>

#include "ui/job_host.h"

class BackupPage;
class QTabWidget;
class SettingsFile;

class MainWindow : public QMainWindow, public JobHost {
    Q_OBJECT

public:
    enum TopPage { kBackup = 0, kRestore = 1 };

    explicit MainWindow(SettingsFile& settings);

    // JobHost
    SettingsFile& Settings() override { return settings_; }
    QWidget* Owner() override { return this; }
    void AskToSave() override;
    void SetStatusText(const QString& text) override;

    // The commands of the menus.
    void SaveCommand();
    void RunJobNow();
    void Exit();

    QTabWidget* Tabs() const { return tabs_; }
    BackupPage* Backup() const { return backup_; }
    QWidget* RestoreHolder() const { return restoreHolder_; }
    QString StatusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void ShowTopPage(int index);
    void PlaceWindow();
    void SavePlace();

    SettingsFile& settings_;
    QTabWidget* tabs_;
    BackupPage* backup_ = nullptr;
    QWidget* restoreHolder_ = nullptr;
    bool restoreCreated_ = false;
    bool exitWithoutQuestion_ = false;
    bool placeSaved_ = false;
};
