// A text that opens a web or mail address when clicked: blue, red while the
// button pressed on it is held. The address opens only when the button is
// released over the link. User-interface thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class THyper : public QWidget {
    Q_OBJECT

public:
    // `text` is what the link displays, `target` what it opens (cut to 259
    // characters).
    THyper(const QString& text, const QString& target, QWidget* parent = nullptr);

    QString Text() const { return text_; }
    QString Target() const { return target_; }
    // The colour the text is drawn in now.
    QColor TextColor() const;
    bool Pressed() const { return pressed_; }

    static constexpr int kMaxTextLength = 259;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    QString target_;
    bool pressed_ = false;
};
