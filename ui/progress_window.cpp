/*
 * Shows one line of text in a small frameless window of fixed size. The constructor sets the first
 * text and centres the window over its owner once; it does not follow an owner that moves later.
 */
#include "ui/progress_window.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 44;
constexpr int kMargin = 10;

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), owner_(owner), label_(new QLabel) {
    // Keeps the keyboard focus where it was when the window appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(kMargin, 0, kMargin, 0);
    inner->addWidget(label_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    label_->setAlignment(Qt::AlignCenter);
    setFixedSize(kWidth, kHeight);
    SetText(QStringLiteral("Accessing File..."));
    CenterOverOwner();
}

void ProgressWindow::SetText(const QString& text) {
    text_ = text;
    // 360 less two margins of 10 and 4 more pixels leaves 336 for the text.
    const int room = kWidth - 2 * kMargin - 4;
    label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
}

void ProgressWindow::ShowNow() {
    show();
    // Leaving out user input keeps a click or key from starting another command inside the caller.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}

void ProgressWindow::CenterOverOwner() {
    if (!owner_) return;
    const QPoint centre = owner_->mapToGlobal(owner_->rect().center());
    move(centre - QPoint(kWidth / 2, kHeight / 2));
}
