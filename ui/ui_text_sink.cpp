#include "ui/ui_text_sink.h"

#include <QThread>

#include "platform/display_path.h"

void UiTextSink::SetText(const std::string& text) {
    // A text that is a path alone (the file being worked on) shows natively.
    const std::string native = platform::IsStoredForm(text) ? platform::DisplayPathOf(text) : text;
    const QString shown = QString::fromLocal8Bit(native.c_str());
    if (QThread::currentThread() == context_->thread()) {
        show_(shown);
        return;
    }
    QMetaObject::invokeMethod(
        context_, [show = show_, shown] { show(shown); }, Qt::QueuedConnection);
}
