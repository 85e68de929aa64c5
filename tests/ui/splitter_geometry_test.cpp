/*
 * Checks the arithmetic of an area divided into up to four panes by a vertical and a horizontal
 * bar, with plain numbers and no window. Each bar is a SplitAxis with a position, a width and a
 * minimum for either side, and position -1 means there is no bar. The tests cover the panes, hit
 * testing, settings records, dragging, resizing and the strip drawn during a drag. They share no
 * state, and larger sets of cases run from tables.
 */
#include <gtest/gtest.h>

#include "ui/splitter_geometry.h"

namespace {

// Both bars get the same width. The minimums keep their defaults, and -1 for a position leaves
// that bar out.
SplitLayout Layout400x300(int vertical, int horizontal, int width = 3) {
    SplitLayout layout;
    layout.width = 400;
    layout.height = 300;
    layout.vertical.position = vertical;
    layout.vertical.barWidth = width;
    layout.horizontal.position = horizontal;
    layout.horizontal.barWidth = width;
    return layout;
}

struct PaneCase {
    const char* name;
    int vertical, horizontal, barWidth, pane;
    bool exists;
    // Compared only if the pane exists. The numbers are left, top, right and bottom edges, not a
    // width and height.
    SplitRect rect;
};

TEST(SplitterGeometry, PaneRectangles) {
    // Panes are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, so with only a
    // horizontal bar the lower pane is 2 and not 1. A bar of width 3 at 200 ends at 203, where the
    // right pane starts. One of width 6 starts at 198 and ends at 204.
    const PaneCase cases[] = {
        {"no bars: pane 0 is everything", -1, -1, 3, 0, true, {0, 0, 400, 300}},
        {"no bars: no pane 1", -1, -1, 3, 1, false, {}},
        {"no bars: no pane 2", -1, -1, 3, 2, false, {}},
        {"no bars: no pane 3", -1, -1, 3, 3, false, {}},
        {"horizontal: top", -1, 100, 3, 0, true, {0, 0, 400, 100}},
        {"horizontal: bottom after the bar", -1, 100, 3, 2, true, {0, 103, 400, 300}},
        {"horizontal: no pane 3", -1, 100, 3, 3, false, {}},
        {"vertical: left", 200, -1, 3, 0, true, {0, 0, 200, 300}},
        {"vertical: right", 200, -1, 3, 1, true, {203, 0, 400, 300}},
        {"both: top left", 200, 100, 3, 0, true, {0, 0, 200, 100}},
        {"both: top right", 200, 100, 3, 1, true, {203, 0, 400, 100}},
        {"both: bottom left", 200, 100, 3, 2, true, {0, 103, 200, 300}},
        {"both: bottom right", 200, 100, 3, 3, true, {203, 103, 400, 300}},
        {"even width 6 starts at X - 2", 200, -1, 6, 1, true, {204, 0, 400, 300}},
        {"index out of range", 200, 100, 3, 4, false, {}},
    };
    for (const PaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        SplitRect rect;
        EXPECT_EQ(PaneRect(Layout400x300(c.vertical, c.horizontal, c.barWidth), c.pane, rect),
                  c.exists);
        if (c.exists) {
            EXPECT_EQ(rect, c.rect);
        }
    }
}

TEST(SplitterGeometry, HitTestCoversTheBarAndOnePixelMore) {
    // The width stays at its default of 3, so the bar fills pixels 100 to 102, and 103 is the
    // extra one that still counts.
    SplitAxis axis;
    axis.position = 100;  // bar from 100 through 103
    EXPECT_FALSE(OnBar(axis, 99));
    EXPECT_TRUE(OnBar(axis, 100));
    EXPECT_TRUE(OnBar(axis, 103));
    EXPECT_FALSE(OnBar(axis, 104));
    // Without a bar nothing may be hit, although a plain range check from -1 through 2 would
    // accept 0.
    axis.position = -1;
    EXPECT_FALSE(OnBar(axis, 0));
}

struct SettingsCase {
    const char* name;
    // In order: record size, flags, position, bar width, minimum before, minimum after. Only size
    // 24 is accepted here, and a value counts only if its flag is set.
    SplitSettings settings;
    bool accepted;
    int position, barWidth, minBefore, minAfter;
};

TEST(SplitterGeometry, SettingsRecords) {
    // Applied to an axis with a bar at 50 over an extent of 400.
    const SettingsCase cases[] = {
        {"position 0 in pixels removes the bar", {24, kSplitPositionPixels, 0, 0, 0, 0}, true, -1, 3, 0, 0},
        {"50 percent is the middle", {24, kSplitPositionPercent, 50, 0, 0, 0}, true, 200, 3, 0, 0},
        {"pixels win over percent", {24, kSplitPositionPixels | kSplitPositionPercent, 70, 0, 0, 0}, true, 70, 3, 0, 0},
        {"bar width 1 becomes 3", {24, kSplitBarWidth, 0, 1, 0, 0}, true, 50, 3, 0, 0},
        {"bar width 8 stays", {24, kSplitBarWidth, 0, 8, 0, 0}, true, 50, 8, 0, 0},
        {"minimums in pixels", {24, kSplitMinBeforePixels | kSplitMinAfterPixels, 0, 0, 32, 64}, true, 50, 3, 32, 64},
        {"minimums in percent", {24, kSplitMinBeforePercent | kSplitMinAfterPercent, 0, 0, 10, 25}, true, 50, 3, 40, 100},
        {"negative minimums become 0", {24, kSplitMinBeforePixels | kSplitMinAfterPixels, 0, 0, -5, -1}, true, 50, 3, 0, 0},
        {"a field without its flag is left alone", {24, 0, 300, 9, 9, 9}, true, 50, 3, 0, 0},
        {"a record of another size changes nothing", {20, kSplitPositionPixels, 300, 0, 0, 0}, false, 50, 3, 0, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh axis for each case, so whatever a record does not set shows the starting values:
        // 50, 3, 0 and 0. Percentages are taken of the extent 400, so 10 and 25 percent give 40
        // and 100.
        SplitAxis axis;
        axis.position = 50;
        EXPECT_EQ(ApplySplitSettings(c.settings, 400, axis), c.accepted);
        EXPECT_EQ(axis.position, c.position);
        EXPECT_EQ(axis.barWidth, c.barWidth);
        EXPECT_EQ(axis.minBefore, c.minBefore);
        EXPECT_EQ(axis.minAfter, c.minAfter);
    }
}

TEST(SplitterGeometry, DragBoundsAndRemoval) {
    SplitAxis axis;
    axis.minBefore = 32;
    axis.minAfter = 64;
    EXPECT_EQ(BoundDrag(axis, 0, 400), 32);
    EXPECT_EQ(BoundDrag(axis, 200, 400), 200);
    // The upper bound is the extent less minAfter: 400 - 64 = 336.
    EXPECT_EQ(BoundDrag(axis, 399, 400), 336);

    // A bar dropped on or beyond either edge is removed, which -1 expresses. One pixel inside, at
    // 1 or 399, it stays.
    EXPECT_EQ(FinishedDragPosition(0, 400), -1);
    EXPECT_EQ(FinishedDragPosition(-3, 400), -1);
    EXPECT_EQ(FinishedDragPosition(1, 400), 1);
    EXPECT_EQ(FinishedDragPosition(399, 400), 399);
    EXPECT_EQ(FinishedDragPosition(400, 400), -1);
}

// A window shrunk after it opened tall: the bar keeps its share of the
// height but never leaves less than the minimums on either side.
TEST(SplitterGeometry, ABarFollowsItsExtentWithinTheMinimums) {
    SplitAxis axis;
    // Any position other than -1 would do here, as the expected values follow from ratio and
    // extent alone.
    axis.position = 300;
    axis.minBefore = 32;
    axis.minAfter = 64;
    // With ratio 0.9 and extent 240 the share is 216, cut to 176 to leave 64 after the bar. With
    // 0.05 it is 12, raised to 32. An extent of 60 cannot hold 32 + 64, so the minimums are
    // dropped and half of it, 30, is used.
    const struct {
        double ratio;
        int extent;
        int expected;
    } cases[] = {
        {1.0 / 3, 900, 300}, {1.0 / 3, 240, 80}, {0.9, 240, 176},  // 240 - 64
        {0.05, 240, 32},     {0.5, 60, 30},      // too small for both: the ratio
        {0.9, 2, 1},                              // never 0 or the extent
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProportionalBarPosition(axis, c.ratio, c.extent), c.expected)
            << c.ratio << " of " << c.extent;
    axis.position = -1;
    EXPECT_EQ(ProportionalBarPosition(axis, 0.5, 400), -1);
}

TEST(SplitterGeometry, FeedbackStripCoversTheBarAtTheDragPosition) {
    // The axis position is not set: the strip follows the drag position passed in. With width 5 at
    // 120 it runs from 119 to 124. The flag chooses a vertical strip, and the last argument is its
    // length.
    SplitAxis axis;
    axis.barWidth = 5;
    EXPECT_EQ(FeedbackStrip(axis, false, 120, 400), (SplitRect{0, 119, 400, 124}));
    EXPECT_EQ(FeedbackStrip(axis, true, 120, 300), (SplitRect{119, 0, 124, 300}));
}

}  // namespace
