/*
 * Places up to four child widgets around two bars and lets the user drag the bars. The geometry
 * rules live in free functions; this class holds the bar positions, feeds them with its current
 * size and applies the rectangles they return. A drag changes only dragX_ and dragY_ and shows
 * strips over the panes; EndDrag copies them into the bar positions on release or drops them on
 * cancel. Position changes end in Layout, which places the panes and announces the positions. The
 * value -1 means no bar in a position and no drag in dragX_ or dragY_.
 */
#include "ui/splitter_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {

// QRect takes a width and a height, so right and bottom lie just outside the area: left 10 and
// right 14 give the four columns 10 to 13.
QRect ToQRect(const SplitRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The drag feedback: a 50 % grey pattern of alternating pixels laid over the
// panes. Qt cannot invert the screen, so the strip is a child widget on top
// that is hidden again when the drag ends.
class FeedbackStripWidget : public QWidget {
public:
    explicit FeedbackStripWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Hidden explicitly, since Qt would otherwise show the strip together with its parent.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

}  // namespace

SplitterControl::SplitterControl(QWidget* parent)
    : QWidget(parent),
      verticalStrip_(new FeedbackStripWidget(this)),
      horizontalStrip_(new FeedbackStripWidget(this)) {
    // Without tracking, Qt sends move events only while a button is down, and the cursor could not
    // change when the mouse merely passes over a bar.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

bool SplitterControl::SetSplit(const SplitSettings* vertical, const SplitSettings* horizontal) {
    // Both sizes are checked before either record is applied, so a bad second record cannot leave
    // the first one half in effect.
    if ((vertical && vertical->size != kSplitSettingsSize) ||
        (horizontal && horizontal->size != kSplitSettingsSize))
        return false;
    if (vertical) ApplySplitSettings(*vertical, width(), vertical_);
    if (horizontal) ApplySplitSettings(*horizontal, height(), horizontal_);
    // The ratios must follow the new positions, or the next proportional resize would bring the
    // old ones back.
    RememberRatios();
    Layout();
    emit SplitState(vertical_.position != -1, horizontal_.position != -1);
    return true;
}

bool SplitterControl::SetPane(int pane, QWidget* widget) {
    if (pane < 0 || pane > 3) return false;
    QWidget* old = panes_[static_cast<size_t>(pane)];
    if (old && old != widget) old->hide();
    // setParent hides the widget; Layout shows it again if its pane exists. The replaced widget
    // stays a hidden child and is not deleted. Since panes_ holds plain pointers, empty the pane
    // with a null widget before deleting one that is still in it.
    if (widget && widget->parentWidget() != this) widget->setParent(this);
    panes_[static_cast<size_t>(pane)] = widget;
    Layout();
    return true;
}

bool SplitterControl::GetSplit(SplitSettings* vertical, SplitSettings* horizontal) const {
    if ((vertical && vertical->size != kSplitSettingsSize) ||
        (horizontal && horizontal->size != kSplitSettingsSize))
        return false;
    if (vertical) *vertical = SettingsOfAxis(vertical_);
    if (horizontal) *horizontal = SettingsOfAxis(horizontal_);
    return true;
}

QWidget* SplitterControl::GetPane(int pane) const {
    if (pane < 0 || pane > 3) return nullptr;
    return panes_[static_cast<size_t>(pane)];
}

bool SplitterControl::GetPaneRect(int pane, QRect& rect) const {
    SplitRect r;
    // The caller's rectangle is written only on success.
    if (!PaneRect(CurrentLayout(), pane, r)) return false;
    rect = ToQRect(r);
    return true;
}

SplitLayout SplitterControl::CurrentLayout() const {
    SplitLayout layout;
    layout.width = width();
    layout.height = height();
    layout.vertical = vertical_;
    layout.horizontal = horizontal_;
    return layout;
}

// All panes are placed from one snapshot of size and bars, so they fit together. LayoutChanged is
// emitted even when no bar moved, and a directly connected slot that calls SetSplit or SetPane
// enters this method again.
void SplitterControl::Layout() {
    const SplitLayout layout = CurrentLayout();
    for (int pane = 0; pane < 4; ++pane) {
        QWidget* widget = panes_[static_cast<size_t>(pane)];
        if (!widget) continue;
        SplitRect r;
        if (PaneRect(layout, pane, r)) {
            widget->setGeometry(ToQRect(r));
            widget->show();
        } else {
            widget->hide();
        }
    }
    update();
    emit LayoutChanged(vertical_.position, horizontal_.position);
}

void SplitterControl::paintEvent(QPaintEvent*) {
    // The splitter's own surface shows only in the bars between the panes.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
}

void SplitterControl::RememberRatios() {
    // A bar at 200 in a width of 800 is remembered as 0.25. With a zero extent the earlier ratio
    // is kept and the division by zero avoided.
    if (width() > 0) verticalRatio_ = static_cast<double>(vertical_.position) / width();
    if (height() > 0) horizontalRatio_ = static_cast<double>(horizontal_.position) / height();
}

void SplitterControl::resizeEvent(QResizeEvent* event) {
    const QSize old = event->oldSize();
    // The proportional branch leaves the stored ratios alone, so rounding and minimum sizes do not
    // add up over many resizes: 0.25 stays 0.25 however small the window was in between. The first
    // resize has no valid old size and only records the ratios.
    if (keepProportional_ && old.width() > 0 && old.height() > 0) {
        vertical_.position = ProportionalBarPosition(vertical_, verticalRatio_, width());
        horizontal_.position = ProportionalBarPosition(horizontal_, horizontalRatio_, height());
    } else {
        RememberRatios();
    }
    Layout();
}

void SplitterControl::UpdateCursor(const QPoint& at) {
    const bool onVertical = OnBar(vertical_, at.x());
    const bool onHorizontal = OnBar(horizontal_, at.y());
    // Where the bars cross, both tests hold, and a press there drags both at once.
    if (onVertical && onHorizontal) setCursor(Qt::SizeAllCursor);
    else if (onVertical) setCursor(Qt::SizeHorCursor);
    else if (onHorizontal) setCursor(Qt::SizeVerCursor);
    else setCursor(Qt::ArrowCursor);
}

void SplitterControl::ShowFeedback() {
    if (dragX_ != -1) {
        verticalStrip_->setGeometry(ToQRect(FeedbackStrip(vertical_, true, dragX_, height())));
        // Pane widgets are usually added after the strips and would be stacked above them, so the
        // strip has to be raised to be seen.
        verticalStrip_->raise();
        verticalStrip_->show();
    }
    if (dragY_ != -1) {
        horizontalStrip_->setGeometry(ToQRect(FeedbackStrip(horizontal_, false, dragY_, width())));
        horizontalStrip_->raise();
        horizontalStrip_->show();
    }
}

void SplitterControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // Each axis is tested on its own. The bar's position is untouched here, which is what makes
    // cancelling possible.
    dragX_ = OnBar(vertical_, at.x()) ? at.x() : -1;
    dragY_ = OnBar(horizontal_, at.y()) ? at.y() : -1;
    if (Dragging()) {
        ShowFeedback();
        setFocus(Qt::MouseFocusReason);  // so that Escape can cancel
    }
}

void SplitterControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!Dragging()) {
        UpdateCursor(at);
        return;
    }
    // Only an axis caught by the press follows the mouse, held within the bounds that BoundDrag
    // sets for the current size.
    if (dragX_ != -1) dragX_ = BoundDrag(vertical_, at.x(), width());
    if (dragY_ != -1) dragY_ = BoundDrag(horizontal_, at.y(), height());
    ShowFeedback();
}

void SplitterControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && Dragging()) EndDrag(true);
}

void SplitterControl::keyPressEvent(QKeyEvent* event) {
    if (Dragging() && event->key() == Qt::Key_Escape) {
        CancelDrag();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SplitterControl::event(QEvent* event) {
    // During a drag Escape belongs to the splitter, not to a window shortcut.
    if (event->type() == QEvent::ShortcutOverride && Dragging() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press, which then
        // reaches keyPressEvent and cancels the drag.
        event->accept();
        return true;
    }
    // Losing the window's activation takes the mouse away from a drag.
    if (event->type() == QEvent::WindowDeactivate && Dragging()) CancelDrag();
    return QWidget::event(event);
}

void SplitterControl::CancelDrag() {
    if (Dragging()) EndDrag(false);
}

void SplitterControl::EndDrag(bool finished) {
    verticalStrip_->hide();
    horizontalStrip_->hide();
    if (finished) {
        // Taken before the positions change, because FinishedDragPosition can return -1 for a bar
        // dragged away, and the removal shows only by comparing before and after.
        const bool hadVertical = vertical_.position != -1;
        const bool hadHorizontal = horizontal_.position != -1;
        if (dragX_ != -1) vertical_.position = FinishedDragPosition(dragX_, width());
        if (dragY_ != -1) horizontal_.position = FinishedDragPosition(dragY_, height());
        // The drag is over before any signal goes out, so a slot of LayoutChanged sees Dragging()
        // as false and a CancelDrag from there does nothing.
        dragX_ = dragY_ = -1;
        RememberRatios();
        Layout();
        const bool removed = (hadVertical && vertical_.position == -1) ||
                             (hadHorizontal && horizontal_.position == -1);
        // Emitted after Layout, so listeners find the panes already in place. A drag that merely
        // moves a bar sends LayoutChanged alone.
        if (removed) emit SplitState(vertical_.position != -1, horizontal_.position != -1);
        return;
    }
    dragX_ = dragY_ = -1;
}
