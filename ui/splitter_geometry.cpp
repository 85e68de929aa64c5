/*
 * Computes where the panes and bars of a splitter lie, with -1 standing for a bar that is absent.
 * Panes, hit test and drag strip place the bar by the same formula, so what is drawn and what the
 * mouse meets stay aligned. A drag passes through BoundDrag, FeedbackStrip and
 * FinishedDragPosition; settings and resizes change the axis through the functions after them. No
 * state is kept between calls.
 */
#include "ui/splitter_geometry.h"

namespace {

// The halving truncates: at position 100 a width of 3 starts at 100, a width of 4 at 99.
int BarStart(const SplitAxis& axis) { return axis.position - axis.barWidth / 2 + 1; }

bool HasBar(const SplitAxis& axis) { return axis.position != -1; }

int Percent(int value, int extent) {
    // The product is formed in 64 bits so that a large percentage cannot overflow before the
    // division, which truncates: 33 of 101 gives 33.
    return static_cast<int>(static_cast<int64_t>(value) * extent / 100);
}

}  // namespace

bool PaneRect(const SplitLayout& layout, int pane, SplitRect& rect) {
    const bool vertical = HasBar(layout.vertical);
    const bool horizontal = HasBar(layout.horizontal);
    // A missing bar hands its space to the first pane. With width 300 and a bar of width 4 at 100,
    // the left pane ends at 99 and the right one starts at 103.
    const int leftRight = vertical ? BarStart(layout.vertical) : layout.width;
    const int topBottom = horizontal ? BarStart(layout.horizontal) : layout.height;
    const int rightLeft = vertical ? BarStart(layout.vertical) + layout.vertical.barWidth : 0;
    const int bottomTop = horizontal ? BarStart(layout.horizontal) + layout.horizontal.barWidth : 0;
    switch (pane) {
        case 0:
            rect = {0, 0, leftRight, topBottom};
            return true;
        case 1:
            if (!vertical) return false;
            rect = {rightLeft, 0, layout.width, topBottom};
            return true;
        case 2:
            if (!horizontal) return false;
            rect = {0, bottomTop, leftRight, layout.height};
            return true;
        case 3:
            if (!vertical || !horizontal) return false;
            rect = {rightLeft, bottomTop, layout.width, layout.height};
            return true;
        default:
            return false;
    }
}

bool OnBar(const SplitAxis& axis, int at) {
    if (!HasBar(axis)) return false;
    const int start = BarStart(axis);
    return at >= start && at <= start + axis.barWidth;
}

SplitRect FeedbackStrip(const SplitAxis& axis, bool vertical, int dragPosition, int across) {
    const int start = dragPosition - axis.barWidth / 2 + 1;
    if (vertical) return {start, 0, start + axis.barWidth, across};
    return {0, start, across, start + axis.barWidth};
}

int BoundDrag(const SplitAxis& axis, int at, int extent) {
    if (at < axis.minBefore) at = axis.minBefore;
    // This bound comes last and so wins when the minimums do not both fit: extent 50 with minimums
    // 30 and 40 turns 20 into 30, then 10.
    if (at > extent - axis.minAfter) at = extent - axis.minAfter;
    return at;
}

int FinishedDragPosition(int dragPosition, int extent) {
    return dragPosition <= 0 || dragPosition >= extent ? -1 : dragPosition;
}

bool ApplySplitSettings(const SplitSettings& settings, int extent, SplitAxis& axis) {
    if (settings.size != kSplitSettingsSize) return false;
    const uint32_t flags = settings.flags;
    if (flags & kSplitPositionPercent) axis.position = Percent(settings.position, extent);
    if (flags & kSplitPositionPixels) axis.position = settings.position;
    // Percentages can truncate to nothing, so 1 percent of 50 also means no bar. A field whose
    // flag is unset keeps its old value.
    if (axis.position <= 0) axis.position = -1;
    if (flags & kSplitMinBeforePercent) axis.minBefore = Percent(settings.minBefore, extent);
    if (flags & kSplitMinBeforePixels) axis.minBefore = settings.minBefore;
    if (axis.minBefore < 0) axis.minBefore = 0;
    if (flags & kSplitMinAfterPercent) axis.minAfter = Percent(settings.minAfter, extent);
    if (flags & kSplitMinAfterPixels) axis.minAfter = settings.minAfter;
    if (axis.minAfter < 0) axis.minAfter = 0;
    if (flags & kSplitBarWidth) axis.barWidth = settings.barWidth;
    if (axis.barWidth < kMinimumBarWidth) axis.barWidth = kMinimumBarWidth;
    return true;
}

int ProportionalBarPosition(const SplitAxis& axis, double ratio, int newExtent) {
    // A collapsed extent leaves the position alone, so the bar is not lost while there is no room.
    if (axis.position == -1 || newExtent <= 0) return axis.position;
    int position = static_cast<int>(ratio * newExtent + 0.5);
    const int lowest = axis.minBefore;
    const int highest = newExtent - axis.minAfter;
    // With extent 120 and minimums 100 and 50 the range would run from 100 to 70, so it is ignored
    // and a ratio of 0.25 gives 30.
    if (lowest <= highest) {
        if (position < lowest) position = lowest;
        if (position > highest) position = highest;
    }
    // A bar at 0 or at the far edge would be taken for no bar.
    if (position < 1) position = 1;
    if (position > newExtent - 1) position = newExtent - 1;
    return position;
}

SplitSettings SettingsOfAxis(const SplitAxis& axis) {
    SplitSettings settings;
    settings.flags = kSplitPositionPixels | kSplitMinBeforePixels | kSplitMinAfterPixels |
                     kSplitBarWidth;
    settings.position = axis.position;
    settings.barWidth = axis.barWidth;
    settings.minBefore = axis.minBefore;
    settings.minAfter = axis.minAfter;
    return settings;
}
