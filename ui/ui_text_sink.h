// The engine's TextSink for a widget: every text reaches `show` on the thread
// of `context` (the user-interface thread), at once when set from that
// thread and queued when set from another, such as the restore worker.
// `show` never runs after `context` is destroyed; the sink itself must
// outlive every thread that may call SetText.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "engine/set/text_sink.h"

class UiTextSink : public TextSink {
public:
    using Show = std::function<void(const QString& text)>;
    UiTextSink(QObject* context, Show show) : context_(context), show_(std::move(show)) {}

    void SetText(const std::string& text) override;

private:
    QObject* context_;
    Show show_;
};
