// The rules of the Schedule page that need no widgets: the captions and
// visibility of a cycle group and the bounds of its day count.
#pragma once

#include <cstdint>
#include <string>

struct CycleGroupLook {
    const char* caption;       // of the group box right of the radio buttons
    const char* labelBefore;   // before the day-count box
    const char* labelAfter;    // after it
    bool weekdaysShown;
    bool dayCountShown;        // the label, box, label row
};

// The look for ScheduleType 0 (Daily), 1 (Weekly) or 2 (Monthly).
CycleGroupLook LookOfCycle(int32_t scheduleType);

// The day count typed into a box: its leading unsigned decimal number (0
// when there is none), bounded to 1..365 for Daily and 1..31 otherwise.
uint32_t BoundedDayCount(const std::string& text, int32_t scheduleType);
