#include "ui/ui_text_sink.h"

#include <QThread>

void UiTextSink::SetText(const std::string& text) {
    const QString shown = QString::fromLocal8Bit(text.c_str());
    if (QThread::currentThread() == context_->thread()) {
        show_(shown);
        return;
    }
    QMetaObject::invokeMethod(
        context_, [show = show_, shown] { show(shown); }, Qt::QueuedConnection);
}
