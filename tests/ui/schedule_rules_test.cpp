/*
 * Checks two stateless rules of the schedule settings: how a typed day count is brought into
 * range, and which captions and controls each cycle kind shows.
 */
#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "ui/schedule_rules.h"

namespace {

struct CountCase {
    const char* text;
    int32_t kind;
    uint32_t stored;
};

// The lower limit is 1; the upper is 365 for daily and 31 for weekly and monthly. Leading digits
// count, so "12abc" gives 12, while text without any gives 1. A number too long for 64 bits ends
// at the upper limit.
TEST(ScheduleRules, DayCountsAreBoundedByTheCycleKind) {
    const CountCase cases[] = {
        {"0", SCHEDULE_DAILY, 1},        {"400", SCHEDULE_DAILY, 365},
        {"365", SCHEDULE_DAILY, 365},    {"45", SCHEDULE_DAILY, 45},
        {"400", SCHEDULE_MONTHLY, 31},   {"32", SCHEDULE_WEEKLY, 31},
        {"12abc", SCHEDULE_DAILY, 12},   {"abc", SCHEDULE_MONTHLY, 1},
        {"", SCHEDULE_DAILY, 1},         {"99999999999999999999", SCHEDULE_DAILY, 365},
        {"-5", SCHEDULE_MONTHLY, 1},
    };
    for (const CountCase& c : cases) {
        // Names the failing row in the output.
        SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(BoundedDayCount(c.text, c.kind), c.stored);
    }
}

TEST(ScheduleRules, CaptionsAndVisibilityFollowTheKind) {
    const CycleGroupLook daily = LookOfCycle(SCHEDULE_DAILY);
    EXPECT_STREQ(daily.caption, "Daily");
    EXPECT_STREQ(daily.labelAfter, "day(s)");
    EXPECT_FALSE(daily.weekdaysShown);
    EXPECT_TRUE(daily.dayCountShown);
    const CycleGroupLook weekly = LookOfCycle(SCHEDULE_WEEKLY);
    EXPECT_STREQ(weekly.caption, "Weekly");
    EXPECT_TRUE(weekly.weekdaysShown);
    EXPECT_FALSE(weekly.dayCountShown);
    const CycleGroupLook monthly = LookOfCycle(SCHEDULE_MONTHLY);
    EXPECT_STREQ(monthly.caption, "Monthly");
    EXPECT_STREQ(monthly.labelBefore, "Day");
    EXPECT_STREQ(monthly.labelAfter, "of month");
}

}  // namespace
