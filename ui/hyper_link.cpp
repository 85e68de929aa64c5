/*
 * Draws one line of text as a link and passes its target to the desktop after a completed left
 * click. The handlers only change pressed_ and ask for a repaint; TextColor derives the colour
 * from that flag when painting.
 */
#include "ui/hyper_link.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "ui/dialog_helper.h"

namespace {

QFont LinkFont() {
    // "Helv" rarely exists here; the hint picks the desktop's sans serif.
    QFont font(QStringLiteral("Helv"), 9, QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    font.setUnderline(false);
    return font;
}

}  // namespace

THyper::THyper(const QString& text, const QString& target, QWidget* parent)
    : QWidget(parent), text_(text.left(kMaxTextLength)), target_(target.left(kMaxTextLength)) {
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(LinkFont());
}

QColor THyper::TextColor() const { return pressed_ ? QColor(255, 0, 0) : QColor(0, 0, 255); }

void THyper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(TextColor());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
}

void THyper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    update();
}

void THyper::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    // Qt sends the release to the widget that got the press, even when the pointer has left it, so
    // the position must be tested. Dragging off the link thus cancels the click.
    if (rect().contains(event->position().toPoint()) && !target_.isEmpty())
        ui::OpenWithDesktop(QUrl(target_));
}
