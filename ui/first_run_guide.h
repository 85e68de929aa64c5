// The guide a first start offers (one job, "Sample", with no selections and
// no destination): what to back up, where to, when; then the job is saved,
// which schedules it. Closed, it leaves the window as it was.
// User-interface thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class SettingsFile;

// Whether the settings are those of a first start.
bool IsFirstStart(const SettingsFile& settings);

class FirstRunGuide : public QDialog {
    Q_OBJECT

public:
    FirstRunGuide(SettingsFile& settings, QWidget* owner);

    QLineEdit* NameBox() const { return name_; }
    // "My home folder", ticked by default; hidden files are included.
    QCheckBox* HomeBox() const { return home_; }
    // Editable: mounted and removable disks are offered first.
    QComboBox* DestinationBox() const { return destination_; }
    QTimeEdit* TimeBox() const { return time_; }
    // The weekday of the full backup (Monday first); other days store changes.
    QComboBox* FullDayBox() const { return fullDay_; }
    QLabel* Warning() const { return warning_; }
    // "Save and Schedule": enabled once there is a destination.
    QPushButton* SaveButton() const { return save_; }

    // Gives the current job the guide's answers (name, selection,
    // destination, schedule) and sets the modified flag; the caller saves.
    // The job's name is returned as it was taken.
    QString Apply();

private:
    void Check();
    void Browse();

    SettingsFile& settings_;
    QLineEdit* name_;
    QCheckBox* home_;
    QComboBox* destination_;
    QTimeEdit* time_;
    QComboBox* fullDay_;
    QLabel* warning_;
    QPushButton* save_;
};
