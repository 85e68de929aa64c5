// What the job pages need of the main window: the program's settings object,
// the owner of their dialogs, the save question and the status bar.
#pragma once

#include <QString>

class QWidget;
class SettingsFile;

class JobHost {
public:
    virtual ~JobHost() = default;
    virtual SettingsFile& Settings() = 0;
    // The owner of every dialog and of SettingsFile::Save.
    virtual QWidget* Owner() = 0;
    // Asks "Do you want to save your job setting changes?" when the current
    // job is modified, and saves on Yes.
    virtual void AskToSave() = 0;
    // Saves the settings file now and updates the job's scheduled run off the
    // window's thread.
    virtual void SaveSettings() = 0;
    // Removes job `number`'s scheduled run, off the window's thread.
    virtual void DeleteSchedule(int number) = 0;
    virtual void SetStatusText(const QString& text) = 0;
};
