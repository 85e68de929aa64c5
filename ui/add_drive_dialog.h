// The "Add Drive" dialog: a share path (upper case as typed), a user and a
// password. OK adds the drive to the settings' drive table and closes; an
// empty or known share path keeps the dialog open without a word.
#pragma once

#include <QDialog>

class QLineEdit;
class SettingsFile;

class AddDriveDialog : public QDialog {
    Q_OBJECT

public:
    AddDriveDialog(SettingsFile& settings, QWidget* owner);

    QLineEdit* NameBox() const { return name_; }
    QLineEdit* UserBox() const { return user_; }
    QLineEdit* PasswordBox() const { return password_; }

private:
    void OnOk();

    SettingsFile& settings_;
    QLineEdit* name_;
    QLineEdit* user_;
    QLineEdit* password_;
};
