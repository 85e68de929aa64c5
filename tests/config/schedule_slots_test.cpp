/*
 * Checks the calendar arithmetic that decides which backup is due. LatestSlot finds the last
 * scheduled time at or before a given moment, and MakeUpKind then decides between full and
 * incremental for the slots missed since the last one served. The tests write times as slot text,
 * which At parses, and the last test checks that text form itself.
 */
#include <gtest/gtest.h>

#include "config/schedule_slots.h"

namespace {

// A text that does not parse fails the test but does not stop it; the caller goes on with whatever
// the time then holds.
platform::SystemTime At(const char* text) {
    platform::SystemTime time;
    EXPECT_TRUE(ParseSlotText(text, time)) << text;
    return time;
}

JobSchedule EveryDay() {
    JobSchedule schedule;
    schedule.fullType = SCHEDULE_DAILY;
    schedule.incrementalType = SCHEDULE_DAILY;
    return schedule;
}

// With the same day in both masks the full backup wins, as the expected kinds below show.
JobSchedule FridaysOnly() {
    JobSchedule schedule;
    schedule.fullWeekdays = kFriday;
    schedule.incrementalWeekdays = kFriday;
    return schedule;
}

JobSchedule MonthlyOnThe31st() {
    JobSchedule schedule;
    schedule.fullType = SCHEDULE_MONTHLY;
    schedule.fullDays = 31;
    schedule.incrementalType = SCHEDULE_MONTHLY;
    schedule.incrementalDays = 31;
    return schedule;
}

}  // namespace

// 2026-03-03 is a Tuesday; the default schedule is a full on Fridays and an
// incremental on every other day, at 02:00.
TEST(ScheduleSlots, TheLatestSlotIsTheLastBackupDayAtItsTime) {
    // A slot counts from its own minute on: at 02:00 today's is the latest, at 01:59 it is still
    // yesterday's. The search also has to cross the ends of months and years.
    const struct {
        JobSchedule schedule;
        const char* now;
        const char* slot;
        BackupKind kind;
    } cases[] = {
        {EveryDay(), "2026-03-03 09:00", "2026-03-03 02:00", BACKUP_FULL},
        {EveryDay(), "2026-03-03 02:00", "2026-03-03 02:00", BACKUP_FULL},
        {EveryDay(), "2026-03-03 01:59", "2026-03-02 02:00", BACKUP_FULL},
        {EveryDay(), "2026-01-01 00:30", "2025-12-31 02:00", BACKUP_FULL},
        {JobSchedule{}, "2026-03-03 09:00", "2026-03-03 02:00", BACKUP_INCREMENTAL},
        {JobSchedule{}, "2026-02-27 09:00", "2026-02-27 02:00", BACKUP_FULL},
        {FridaysOnly(), "2026-03-03 09:00", "2026-02-27 02:00", BACKUP_FULL},
        {FridaysOnly(), "2026-02-27 01:00", "2026-02-20 02:00", BACKUP_FULL},
        // No 31 February: the slot before lies in January.
        {MonthlyOnThe31st(), "2026-03-03 09:00", "2026-01-31 02:00", BACKUP_FULL},
    };
    for (const auto& c : cases) {
        const ScheduleSlot slot = LatestSlot(c.schedule, At(c.now));
        EXPECT_EQ(SlotText(slot.when), c.slot) << c.now;
        EXPECT_EQ(slot.kind, c.kind) << c.now;
    }
    JobSchedule late = EveryDay();
    // 86399 is 23:59:59 and counts as 23:59, so at 23:58 the latest slot is the one of the day
    // before.
    late.time = 86399;
    EXPECT_EQ(SlotText(LatestSlot(late, At("2026-03-03 23:58")).when), "2026-03-02 23:59");
}

// One run makes up every missed slot: a full when a full day was among them.
TEST(ScheduleSlots, AMakeUpRunIsFullWhenAFullDayWasMissed) {
    const JobSchedule schedule;  // full on Fridays
    const ScheduleSlot tuesday = LatestSlot(schedule, At("2026-03-03 09:00"));
    // The slot itself must be incremental, or a full result below would say nothing about the
    // missed days.
    ASSERT_EQ(tuesday.kind, BACKUP_INCREMENTAL);
    EXPECT_EQ(MakeUpKind(schedule, At("2026-02-26 02:00"), tuesday), BACKUP_FULL);  // Thursday served
    // The served slot is not counted as missed: with Friday the 27th served, only Saturday to
    // Tuesday remain, all of them incremental.
    EXPECT_EQ(MakeUpKind(schedule, At("2026-02-27 02:00"), tuesday), BACKUP_INCREMENTAL);
    EXPECT_EQ(MakeUpKind(schedule, At("2026-03-02 02:00"), tuesday), BACKUP_INCREMENTAL);
    // Served long ago: the look-back stops at its window and finds a Friday.
    EXPECT_EQ(MakeUpKind(schedule, At("2020-01-01 02:00"), tuesday), BACKUP_FULL);
}

TEST(ScheduleSlots, SlotTextReadsBackOnlyRealDates) {
    platform::SystemTime time;
    ASSERT_TRUE(ParseSlotText("2026-12-21 02:05", time));
    // The text carries no weekday, so parsing has to work it out from the date.
    EXPECT_EQ(time.dayOfWeek, 1);  // a Monday
    EXPECT_EQ(SlotText(time), "2026-12-21 02:05");
    EXPECT_EQ(SlotDisplayText(time), "21 December 2026 02:05");
    // 2026 is no leap year, so 29 February is refused, as are hour 24, minute 60, a missing time
    // and trailing characters.
    for (const char* bad : {"", "2026-02-29 02:00", "2026-12-21 24:00", "2026-12-21 02:60",
                            "2026-12-21", "2026-12-21 02:00x", "yesterday"})
        EXPECT_FALSE(ParseSlotText(bad, time)) << bad;
    EXPECT_EQ(CompareMinutes(At("2026-12-21 02:05"), At("2026-12-21 02:06")), -1);
    // Going back two minutes crosses midnight and the end of February at once.
    EXPECT_EQ(SlotText(AddMinutes(At("2026-03-01 00:01"), -2)), "2026-02-28 23:59");
}
