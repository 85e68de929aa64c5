// The small window without a caption that names what a catalog read or a
// restore is doing: one line of centred text, "Accessing File..." at first,
// centred over its owner. User-interface thread only; the restore worker
// reaches it through a UiTextSink.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class ProgressWindow : public QWidget {
    Q_OBJECT

public:
    explicit ProgressWindow(QWidget* owner);

    // Replaces the line; a long path is shortened in its middle on screen
    // only, Text() keeps it whole.
    void SetText(const QString& text);
    QString Text() const { return text_; }

    // Shows the window and paints it before the caller blocks the
    // user-interface thread (a catalog read). Input is not processed.
    void ShowNow();

private:
    void CenterOverOwner();

    QWidget* owner_;
    QLabel* label_;
    QString text_;
};
