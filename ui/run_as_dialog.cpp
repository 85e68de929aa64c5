/*
 * Asks for a user name and password in a modal dialog and hands both to the settings when OK is
 * pressed; Cancel closes it without touching them. InstallRunAsPrompt gives the settings class a
 * callback that opens the same dialog.
 */
#include "ui/run_as_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "config/settings_file.h"
#include "frame/text_utils.h"
#include "ui/dialog_helper.h"

RunAsDialog::RunAsDialog(SettingsFile& settings, QWidget* owner)
    : QDialog(owner), settings_(settings), user_(new QLineEdit(this)), password_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Run Jobs as user"));
    password_->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("User:"), user_);
    layout->addRow(QStringLiteral("Password:"), password_);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &RunAsDialog::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void RunAsDialog::OnOk() {
    std::string user = user_->text().toLocal8Bit().toStdString();
    std::string password = password_->text().toLocal8Bit().toStdString();
    TrimRight(user);
    TrimRight(password);
    // The account is stored before accept() closes the dialog, so it is in place when the modal
    // call returns.
    settings_.SaveRunAsAccount(user, password);
    accept();
}

void AskForRunAsAccount(SettingsFile& settings, QWidget* owner) {
    RunAsDialog dialog(settings, owner);
    ui::RunDialog(dialog);
}

void InstallRunAsPrompt() {
    SettingsFile::SetRunAsPrompt([](void* owner, SettingsFile& settings) {
        // The owner passed in must be null or a pointer made from a QWidget*, since the cast from
        // void* checks nothing.
        AskForRunAsAccount(settings, static_cast<QWidget*>(owner));
    });
}
