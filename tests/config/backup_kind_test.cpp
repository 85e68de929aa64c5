/*
 * Checks which kind of backup a schedule calls for on a given date, and which countdown messages
 * are logged on the way. Date builds complete calendar times, the table test feeds them with
 * schedule settings to DecideBackupKind, and the captured log is compared along with the result. A
 * last test covers day counts of zero.
 */
#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "tests/config/settings_test_support.h"

namespace {

// The third member, the weekday, is passed as 0 and computed by the round trip through FileTime.
// The weekly cases depend on it. The time of day is fixed at 03:00.
platform::SystemTime Date(uint16_t year, uint16_t month, uint16_t day) {
    platform::SystemTime time{year, month, 0, day, 3, 0, 0, 0};
    platform::FileTime fileTime = 0;
    platform::FileTimeFromSystemTime(time, fileTime);
    return platform::SystemTimeFromFileTime(fileTime);  // fills the weekday
}

}  // namespace

// Daily cycles count days from the anchor: 2003-01-11 is day 10, 10 mod 7 is 3, so the full backup
// is 4 days off and the incremental, due every day, is chosen. When both are due, as on day 14,
// the full one wins. Weekly masks start with Monday as 1, making Friday 16 and Sunday 64. For
// monthly types the day count is the day of the month.
TEST(DecideBackupKind, FollowsBothCyclesFullFirst) {
    config_testing::ProgramHome home;
    // 2003-01-01 (day 0) was a Wednesday; 2026-12-18 is a Friday.
    const struct {
        const char* what;
        int32_t fullType;
        uint32_t fullWeekdays, fullDays;
        int32_t incrementalType;
        uint32_t incrementalWeekdays, incrementalDays;
        platform::SystemTime now;
        BackupKind expected;
        // The exact messages in order, the full backup's before the incremental's. A full backup
        // that is due logs nothing, and neither do the weekly and monthly rows.
        std::vector<std::string> log;
    } cases[] = {
        {"daily full, 10 days in of 7", 0, 16, 7, 1, 111, 1, Date(2003, 1, 11), BACKUP_INCREMENTAL,
         {"4 days until next full backup"}},
        {"daily full on day 14", 0, 16, 7, 1, 0, 1, Date(2003, 1, 15), BACKUP_FULL, {}},
        {"daily full every 60 days", 0, 16, 60, 3, 0, 1, Date(2003, 3, 2), BACKUP_FULL, {}},
        {"both daily, neither day", 0, 16, 7, 0, 0, 3, Date(2003, 1, 5), BACKUP_NONE,
         {"3 days until next full backup", "2 days until next incremental backup"}},
        {"weekly full on a Friday", 1, 16, 1, 1, 127, 1, Date(2026, 12, 18), BACKUP_FULL, {}},
        {"weekly incremental on Saturday", 1, 16, 1, 1, 32, 1, Date(2026, 12, 19),
         BACKUP_INCREMENTAL, {}},
        {"Sunday is bit 64", 1, 64, 1, 1, 0, 1, Date(2026, 12, 20), BACKUP_FULL, {}},
        {"weekly, not a listed day", 1, 16, 1, 1, 1, 1, Date(2026, 12, 20), BACKUP_NONE, {}},
        {"monthly full on the 15th", 2, 0, 15, 2, 0, 15, Date(2026, 3, 15), BACKUP_FULL, {}},
        {"monthly incremental on the 14th", 2, 0, 15, 2, 0, 14, Date(2026, 3, 14),
         BACKUP_INCREMENTAL, {}},
        {"unknown kinds", 7, 127, 1, 9, 127, 1, Date(2026, 3, 14), BACKUP_NONE, {}},
        // Day -1 taken as unsigned: 4294967295 mod 7 is 3, mod 5 is 0.
        {"a day before the anchor", 0, 0, 7, 0, 0, 5, Date(2002, 12, 30), BACKUP_INCREMENTAL,
         {"4 days until next full backup"}},
    };
    for (const auto& c : cases) {
        SettingsFile settings;
        settings.SetLogFunction(config_testing::CaptureLog);
        // The captured log is shared between rows, so it is emptied before each decision.
        // Otherwise messages of an earlier row would fail the comparison below.
        config_testing::CapturedLog().clear();
        settings.schedule.fullType = c.fullType;
        settings.schedule.fullWeekdays = c.fullWeekdays;
        settings.schedule.fullDays = c.fullDays;
        settings.schedule.incrementalType = c.incrementalType;
        settings.schedule.incrementalWeekdays = c.incrementalWeekdays;
        settings.schedule.incrementalDays = c.incrementalDays;
        EXPECT_EQ(settings.DecideBackupKind(c.now), c.expected) << c.what;
        EXPECT_EQ(config_testing::CapturedLog(), c.log) << c.what;
    }
}

// The daily rule takes a remainder by the day count, and an integer remainder by zero is undefined
// and commonly ends the process. Both counts are zero here, and the full backup is expected to
// come first as usual.
TEST(DecideBackupKind, ZeroDayCountsSetByHandDoNotDivideByZero) {
    config_testing::ProgramHome home;
    SettingsFile settings;
    settings.schedule.fullType = SCHEDULE_DAILY;
    settings.schedule.fullDays = 0;
    settings.schedule.incrementalType = SCHEDULE_DAILY;
    settings.schedule.incrementalDays = 0;
    EXPECT_EQ(settings.DecideBackupKind(Date(2010, 5, 5)), BACKUP_FULL);
}
