// The "Restore Parameters" dialog: to the original location or below a
// directory typed by the person, as of a date and time, with or without
// overwriting existing files, owners by name or by number (as root). "Start" checks the directory and keeps it in
// "LastRestoreTo"; "Cancel" and the close box change nothing.
// User-interface thread only.
#pragma once

#include <QDialog>

#include <string>

#include "platform/local_time.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

struct RestoreParameters {
    bool toOriginalLocation = true;
    bool overwriteExisting = false;
    bool numericOwners = false;   // as root: the stored owner numbers, not the names
    std::string targetDirectory;  // without a trailing separator; empty for the original place
    platform::SystemTime cutOff{};  // local time, milliseconds 0
};

class RestoreParametersDialog : public QDialog {
    Q_OBJECT

public:
    // `lastTarget` fills the "Restore to:" box.
    RestoreParametersDialog(const QString& lastTarget, QWidget* owner);

    // What the person chose; meaningful once the dialog was accepted.
    const RestoreParameters& Parameters() const { return parameters_; }

    QRadioButton* OriginalButton() const { return original_; }
    QRadioButton* TargetButton() const { return target_; }
    QLineEdit* TargetBox() const { return targetBox_; }
    QDateEdit* DatePicker() const { return date_; }
    QTimeEdit* TimePicker() const { return time_; }
    QCheckBox* OverwriteBox() const { return overwrite_; }
    QCheckBox* NumericOwnersBox() const { return numericOwners_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void Start();
    // The typed directory, trimmed and without one trailing separator, after
    // checking it; false (with the warning shown) when it is no directory.
    bool TakeTargetDirectory(std::string& directory);
    void Warn(const char* text);

    QRadioButton* original_;
    QRadioButton* target_;
    QLineEdit* targetBox_;
    QDateEdit* date_;
    QTimeEdit* time_;
    QCheckBox* overwrite_;
    QCheckBox* numericOwners_;
    QPushButton* start_;
    QPushButton* cancel_;
    RestoreParameters parameters_;
};
