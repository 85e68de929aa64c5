// A control that divides its area into up to four panes around one vertical
// and one horizontal bar, which the user drags with the mouse. The pane
// widgets become children of the splitter. User-interface thread only.
#pragma once

#include <QWidget>

#include <array>

#include "ui/splitter_geometry.h"

class QRect;

class SplitterControl : public QWidget {
    Q_OBJECT

public:
    explicit SplitterControl(QWidget* parent = nullptr);

    // Applies either record (null for none), vertical first, then lays out
    // and emits SplitState. False, changing nothing, when a given record's
    // size is not 24.
    bool SetSplit(const SplitSettings* vertical, const SplitSettings* horizontal);
    // Puts `widget` (null for none) into pane 0..3; the widget that held the
    // pane before is hidden. False for another index.
    bool SetPane(int pane, QWidget* widget);
    // Fills either record (null to skip). False when a given size is not 24.
    bool GetSplit(SplitSettings* vertical, SplitSettings* horizontal) const;
    // The pane's widget; null for an empty pane or another index.
    QWidget* GetPane(int pane) const;
    // The pane's rectangle in the splitter's coordinates; false when the pane
    // does not exist for the bars present.
    bool GetPaneRect(int pane, QRect& rect) const;

    // When set, a resize moves each bar to the same fraction of the new
    // extent, bounded by the minimums (ProportionalBarPosition), instead of
    // leaving it at its pixel position.
    void SetKeepProportional(bool keep) { keepProportional_ = keep; }

    // Ends a drag as if the mouse capture were taken away: the bars stay.
    void CancelDrag();
    bool Dragging() const { return dragX_ != -1 || dragY_ != -1; }

signals:
    // After every layout of the panes: the two bar positions (-1: none).
    void LayoutChanged(int verticalPosition, int horizontalPosition);
    // After SetSplit and after a drag that removed a bar: which bars exist.
    void SplitState(bool hasVertical, bool hasHorizontal);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    SplitLayout CurrentLayout() const;
    void Layout();
    void UpdateCursor(const QPoint& at);
    void ShowFeedback();
    void EndDrag(bool finished);

    void RememberRatios();

    std::array<QWidget*, 4> panes_{};
    bool keepProportional_ = false;
    double verticalRatio_ = 0;
    double horizontalRatio_ = 0;
    SplitAxis vertical_;
    SplitAxis horizontal_;
    int dragX_ = -1;
    int dragY_ = -1;
    QWidget* verticalStrip_;
    QWidget* horizontalStrip_;
};
