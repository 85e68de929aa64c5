// A main window over a settings file in a private program directory, and the
// clicks and keys a person uses on it.
#pragma once

#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <string>

#include "config/settings_file.h"
#include "frame/registry_settings.h"
#include "platform/ini_file.h"
#include "tests/ui/ui_test_support.h"
#include "ui/backup_page.h"
#include "ui/main_window.h"
#include "ui/run_as_dialog.h"

namespace uitest {

class WindowFixture {
public:
    // `ini` is the settings file's text before the window opens ("" for none).
    explicit WindowFixture(const std::string& ini = "") {
        RegistrySettings::SetKeyPath("Morlane", "Keldra", "");
        InstallRunAsPrompt();
        settings = std::make_unique<SettingsFile>();
        if (!ini.empty()) testing_support::WriteFile(SettingsPath(), ini);
        settings->SetLogFunction(WriteLog);
        // An account, so that saving opens no dialog unless a test wants it.
        settings->runAsUser = "BACKUPUSER";
    }
    ~WindowFixture() {
        window.reset();
        SettingsFile::SetRunAsPrompt({});
    }

    MainWindow& Open() {
        window = std::make_unique<MainWindow>(*settings);
        window->show();
        QApplication::setActiveWindow(window.get());
        QCoreApplication::processEvents();  // lays the job list out
        return *window;
    }
    BackupPage& Backup() { return *window->Backup(); }

    void ClickTab(QTabWidget* tabs, int index) {
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    }
    void ShowJobPage(int index) { ClickTab(Backup().JobTabs(), index); }
    void ClickJob(int row) {
        QListWidget* list = Backup().JobList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
    }

    // The settings file: named after the test executable, in KELDRA_HOME.
    std::string SettingsPath() const { return settings->SettingsPath(); }
    std::string Ini(const std::string& section, const std::string& key) {
        return platform::GetProfileString(SettingsPath(), section, key, "<absent>");
    }

    ProgramHome home;
    Answers answers;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<MainWindow> window;
};

}  // namespace uitest
