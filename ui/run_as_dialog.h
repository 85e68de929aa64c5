// The "Run Jobs as user" dialog: the account under which scheduled jobs run.
// OK stores it in the settings ("Options") at once.
#pragma once

#include <QDialog>

class QLineEdit;
class SettingsFile;

class RunAsDialog : public QDialog {
    Q_OBJECT

public:
    RunAsDialog(SettingsFile& settings, QWidget* owner);

    QLineEdit* UserBox() const { return user_; }
    QLineEdit* PasswordBox() const { return password_; }

private:
    void OnOk();

    SettingsFile& settings_;
    QLineEdit* user_;
    QLineEdit* password_;
};

// Runs the dialog modally through the dialog helper.
void AskForRunAsAccount(SettingsFile& settings, QWidget* owner);

// Makes SettingsFile::Save open this dialog when the account is empty.
void InstallRunAsPrompt();
