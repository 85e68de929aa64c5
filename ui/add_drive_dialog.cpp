/*
 * Collects a share's name, user and password and hands them to the settings as a new drive. The OK
 * button leads to OnOk instead of straight to accept, so the dialog closes only once the settings
 * have taken the drive.
 */
#include "ui/add_drive_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QValidator>

#include "config/settings_file.h"
#include "frame/text_utils.h"
#include "platform/display_path.h"

namespace {

// Turns letters to upper case as they are typed.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Every text is acceptable: the validator only rewrites it in place, and the line edit shows
    // the rewritten text.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

std::string Trimmed(const QLineEdit* box) {
    std::string text = box->text().toLocal8Bit().toStdString();
    TrimRight(text);
    return text;
}

}  // namespace

AddDriveDialog::AddDriveDialog(SettingsFile& settings, QWidget* owner)
    : QDialog(owner),
      settings_(settings),
      name_(new QLineEdit(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Add Drive"));
    name_->setValidator(new UpperCaseValidator(name_));
    password_->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Name:"), name_);
    layout->addRow(QStringLiteral("User:"), user_);
    layout->addRow(QStringLiteral("Password:"), password_);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddDriveDialog::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void AddDriveDialog::OnOk() {
    std::string name = Trimmed(name_);
    // A share may be typed as this system writes it (the box upper-cases it).
    if (name.rfind("SMB://", 0) == 0) name = platform::StoredPathOf("smb://" + name.substr(6));
    // An empty name never reaches AddDrive. Returning before accept keeps the dialog and what was
    // typed, so that the user can correct it.
    if (name.empty() || !settings_.AddDrive(name, Trimmed(user_), Trimmed(password_))) return;
    accept();
}
