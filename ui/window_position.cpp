/*
 * Answers position questions about a widget in outer, frame-included coordinates and moves it in
 * the same terms. Each answer is read from the widget at the time of the call.
 */
#include "ui/window_position.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Built from the width because QRect::right() is one less than the exclusive edge.
WindowRect RectOf(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

QSize ScreenSize(const QWidget* widget) {
    const QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace

WindowRect WidgetPosition::OuterRect() const { return RectOf(widget_->frameGeometry()); }

WindowRect WidgetPosition::ParentOuterRect() const {
    const QWidget* parent = widget_->parentWidget();
    return parent ? RectOf(parent->frameGeometry()) : WindowRect{};
}

bool WidgetPosition::IsMinimized() const { return widget_->isMinimized(); }

bool WidgetPosition::IsMaximized() const { return widget_->isMaximized(); }

// Keeps the low 16 bits: 1920 stays 1920.
int WidgetPosition::ScreenWidth() const { return ScreenSize(widget_).width() & 0xFFFF; }

int WidgetPosition::ScreenHeight() const { return ScreenSize(widget_).height() & 0xFFFF; }

void WidgetPosition::MoveTo(int left, int top, int width, int height) {
    // Qt's resize excludes the frame while its move includes it. If the frame adds 16 by 39, a
    // request for 1000 by 700 resizes the widget to 984 by 661.
    const QSize frame = widget_->frameGeometry().size() - widget_->geometry().size();
    widget_->resize(width - frame.width(), height - frame.height());
    widget_->move(left, top);
}
