// The arithmetic of the splitter: pane rectangles around one vertical and one
// horizontal bar, the hit test, drag bounds and split settings records. Plain
// functions without Qt, so that the rules can be checked as tables.
#pragma once

#include <cstdint>

// A rectangle with exclusive right and bottom edges.
struct SplitRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SplitRect&) const = default;
};

// Flag bits of a SplitSettings record.
inline constexpr uint32_t kSplitPositionPixels = 1;
inline constexpr uint32_t kSplitPositionPercent = 2;
inline constexpr uint32_t kSplitMinBeforePixels = 4;
inline constexpr uint32_t kSplitMinBeforePercent = 8;
inline constexpr uint32_t kSplitMinAfterPixels = 16;
inline constexpr uint32_t kSplitMinAfterPercent = 32;
inline constexpr uint32_t kSplitBarWidth = 64;

inline constexpr int32_t kSplitSettingsSize = 24;
inline constexpr int kMinimumBarWidth = 3;

// The unit of SetSplit and GetSplit for one axis. Percentages are of the
// client width (vertical bar) or height (horizontal bar); where both the
// pixel and the percent bit of a field are set, the pixels win.
struct SplitSettings {
    int32_t size = kSplitSettingsSize;  // anything else makes the call fail
    uint32_t flags = 0;
    int32_t position = 0;
    int32_t barWidth = 0;
    int32_t minBefore = 0;
    int32_t minAfter = 0;
};

// One axis of the splitter: the bar (-1: none), its width and the nearest a
// dragged bar may come to either edge.
struct SplitAxis {
    int position = -1;
    int barWidth = kMinimumBarWidth;
    int minBefore = 0;
    int minAfter = 0;
};

struct SplitLayout {
    int width = 0;
    int height = 0;
    SplitAxis vertical;    // position in pixels from the left
    SplitAxis horizontal;  // position in pixels from the top
};

// The rectangle of pane 0 (top left), 1 (top right), 2 (bottom left) or
// 3 (bottom right). False when the pane does not exist for the bars present
// (or for another index).
bool PaneRect(const SplitLayout& layout, int pane, SplitRect& rect);

// Whether coordinate `at` lies on the bar of `axis`: the bar covers the
// pixels from position - width/2 + 1 through position - width/2 + 1 + width.
bool OnBar(const SplitAxis& axis, int at);

// The strip that shows a bar dragged to `dragPosition`, across the whole
// extent `across` of the other axis.
SplitRect FeedbackStrip(const SplitAxis& axis, bool vertical, int dragPosition, int across);

// A mouse coordinate bounded to minBefore .. extent - minAfter.
int BoundDrag(const SplitAxis& axis, int at, int extent);

// The bar position after a finished drag: -1 (removed) when the drag ended
// at 0 or less, or at `extent` or beyond.
int FinishedDragPosition(int dragPosition, int extent);

// Applies a record to an axis of the given extent: position (percent, then
// pixels; 0 or less means no bar), minimums (percent, then pixels; negative
// values become 0), bar width (raised to 3). False, changing nothing, when
// the record's size is not 24.
bool ApplySplitSettings(const SplitSettings& settings, int extent, SplitAxis& axis);

// Where a bar goes when its extent changes from `oldExtent` to `newExtent`:
// the same fraction `ratio` of the extent (position / extent when the bar was
// last placed), kept at least minBefore from the start and minAfter from the
// end, so that both panes stay reachable; where the extent is too small for
// both minimums, the bar splits what there is by the same ratio. -1 stays -1.
int ProportionalBarPosition(const SplitAxis& axis, double ratio, int newExtent);

// The axis as a record in pixels, with every flag but the percent ones set.
SplitSettings SettingsOfAxis(const SplitAxis& axis);
