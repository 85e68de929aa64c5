/*
 * Gives modal dialogs, message boxes and links one way out, with hooks that can stand in for the
 * person or the desktop. ShowQtMessageBox builds a box, runs it through RunDialog and translates
 * the pressed button back to the platform's terms. The hooks and the owner window are plain
 * globals without a lock, so they must be set from the thread that shows the dialogs.
 */
#include "ui/dialog_helper.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace ui {
namespace {

DialogAnswerer g_answerer;
UrlOpener g_opener;
// Turns null by itself when the window is destroyed; later boxes then open without a parent.
QPointer<QWidget> g_messageBoxOwner;

constexpr int kSafetyMilliseconds = 5000;

QMessageBox::Icon QtIcon(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information: return QMessageBox::Information;
        case platform::MessageIcon::Question: return QMessageBox::Question;
        case platform::MessageIcon::Warning: return QMessageBox::Warning;
        case platform::MessageIcon::Error: return QMessageBox::Critical;
        case platform::MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(platform::MessageButtons buttons) {
    switch (buttons) {
        case platform::MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
        case platform::MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case platform::MessageButtons::Ok: break;
    }
    return QMessageBox::Ok;
}

// Meaningful only after the box has run. The button set is needed as well, because a box closed
// without a standard button has to give an answer that fits the question asked.
platform::MessageAnswer AnswerOf(QMessageBox& box, platform::MessageButtons buttons) {
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    switch (pressed) {
        case QMessageBox::Yes: return platform::MessageAnswer::Yes;
        case QMessageBox::No: return platform::MessageAnswer::No;
        case QMessageBox::Ok: return platform::MessageAnswer::Ok;
        case QMessageBox::Cancel: return platform::MessageAnswer::Cancel;
        default: break;
    }
    // Closed without a button: the answer that changes nothing.
    if (buttons == platform::MessageButtons::YesNo) return platform::MessageAnswer::No;
    if (buttons == platform::MessageButtons::OkCancel) return platform::MessageAnswer::Cancel;
    return platform::MessageAnswer::Ok;
}

}  // namespace

int RunDialog(QDialog& dialog) {
    if (g_answerer) {
        QPointer<QDialog> shown(&dialog);
        // A copy, so replacing or clearing the hook while this dialog is open does not change who
        // answers it.
        const DialogAnswerer answerer = g_answerer;
        // Queued before exec, which blocks: the zero timer fires once the dialog's own event loop
        // runs.
        QTimer::singleShot(0, &dialog, [shown, answerer] {
            if (shown) answerer(*shown);
        });
        // Ends a dialog the answerer left open after 5 seconds, so an unattended run cannot hang.
        // One already closed is no longer visible and keeps its result.
        QTimer::singleShot(kSafetyMilliseconds, &dialog, [shown] {
            if (shown && shown->isVisible()) shown->reject();
        });
    }
    return dialog.exec();
}

void SetDialogAnswerer(DialogAnswerer answerer) { g_answerer = std::move(answerer); }

void SetMessageBoxOwner(QWidget* owner) { g_messageBoxOwner = owner; }

platform::MessageAnswer ShowQtMessageBox(const std::string& text, const std::string& caption,
                                         platform::MessageIcon icon,
                                         platform::MessageButtons buttons) {
    QString shown = QString::fromLocal8Bit(text.c_str());
    // Text with "\r\n" line ends keeps just the "\n", which is the break Qt expects.
    shown.remove(QLatin1Char('\r'));
    QMessageBox box(QtIcon(icon), QString::fromLocal8Bit(caption.c_str()), shown,
                    QtButtons(buttons), g_messageBoxOwner.data());
    RunDialog(box);
    return AnswerOf(box, buttons);
}

bool OpenWithDesktop(const QUrl& url) {
    // An installed opener replaces the desktop entirely, and its result is returned as the
    // outcome.
    if (g_opener) return g_opener(url);
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener opener) { g_opener = std::move(opener); }

}  // namespace ui
