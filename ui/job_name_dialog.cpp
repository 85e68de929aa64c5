/*
 * Builds the name dialog on the stack, runs it through ui::RunDialog and returns the trimmed name;
 * the widgets are the dialog's children and go with it.
 */
#include "ui/job_name_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "ui/dialog_helper.h"

namespace {
constexpr int kMaxNameLength = 259;  // what a settings value holds
}  // namespace

std::optional<QString> AskForJobName(QWidget* owner, const QString& title, const QString& proposed) {
    QDialog dialog(owner);
    dialog.setWindowTitle(title);
    auto* name = new QLineEdit(proposed, &dialog);
    name->setMaxLength(kMaxNameLength);
    // Selected after setMaxLength, since cutting a proposed name that is too long would clear the
    // selection.
    name->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(QStringLiteral("Name:"), name);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (ui::RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
    const QString typed = name->text().trimmed();
    // Blanks alone count as no name, so a caller that gets a value has a name that is not empty.
    if (typed.isEmpty()) return std::nullopt;
    return typed;
}
