// The main window as the window-position calls see it: its outer rectangle
// on the screen, its state and the screen's size.
#pragma once

#include "frame/registry_settings.h"

class QWidget;

class WidgetPosition : public PositionedWindow {
public:
    explicit WidgetPosition(QWidget* widget) : widget_(widget) {}

    WindowRect OuterRect() const override;
    WindowRect ParentOuterRect() const override;
    bool IsMinimized() const override;
    bool IsMaximized() const override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    // Places the outer rectangle (frame included) at left, top.
    void MoveTo(int left, int top, int width, int height) override;

private:
    QWidget* widget_;
};
