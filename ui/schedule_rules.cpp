/*
 * Maps a schedule type to captions and visibility, and turns typed text into a day count within
 * that type's range.
 */
#include "ui/schedule_rules.h"

#include "config/settings_file.h"

CycleGroupLook LookOfCycle(int32_t scheduleType) {
    switch (scheduleType) {
        case SCHEDULE_DAILY: return {"Daily", "Every", "day(s)", false, true};
        case SCHEDULE_MONTHLY: return {"Monthly", "Day", "of month", false, true};
        default: return {"Weekly", "Every", "day(s)", true, false};
    }
}

uint32_t BoundedDayCount(const std::string& text, int32_t scheduleType) {
    const uint32_t upper = scheduleType == SCHEDULE_DAILY ? 365 : 31;
    uint64_t value = 0;
    // For blank text this is npos, so the loop is skipped and the result is 1.
    size_t at = text.find_first_not_of(" \t");
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') break;
        // For Daily, "400" goes 4, 40, 400 and returns 365.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > upper) return upper;  // and no overflow on long texts
    }
    return value == 0 ? 1 : static_cast<uint32_t>(value);
}
