// The one door through which the window shows its dialogs and message boxes
// and opens files and addresses with the desktop, so that tests can answer
// the dialogs and see what would have been opened. User-interface thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "platform/message_box.h"

class QDialog;
class QWidget;

namespace ui {

// Runs `dialog` modally and returns its result (QDialog::Accepted or
// Rejected). With an answerer installed, the answerer is called with the
// shown dialog as soon as its event loop runs; a dialog still open a few
// seconds later is rejected, so that a test cannot hang.
int RunDialog(QDialog& dialog);

using DialogAnswerer = std::function<void(QDialog& dialog)>;
// Installs the answerer for every following dialog; an empty one removes it.
void SetDialogAnswerer(DialogAnswerer answerer);

// The message-box handler of window mode: a QMessageBox owned by the
// window set with SetMessageBoxOwner, run through RunDialog.
platform::MessageAnswer ShowQtMessageBox(const std::string& text, const std::string& caption,
                                         platform::MessageIcon icon,
                                         platform::MessageButtons buttons);
void SetMessageBoxOwner(QWidget* owner);

// Opens `url` with the desktop's open action (never a shell). False when the
// desktop could not open it.
bool OpenWithDesktop(const QUrl& url);

using UrlOpener = std::function<bool(const QUrl& url)>;
// Replaces the desktop for tests; an empty one restores it.
void SetUrlOpener(UrlOpener opener);

}  // namespace ui
