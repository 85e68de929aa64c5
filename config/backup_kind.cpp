/*
 * Decides from the schedule and a date whether a full backup, an incremental one or none is due.
 * The full schedule is tested first and returns at once, so a day that matches both gets the full
 * backup. Only when it does not match does the incremental schedule decide.
 */
#include "config/settings_file.h"
#include "frame/text_utils.h"

namespace {

// Monday (1) gets bit 0 and Saturday (6) bit 5; Sunday is 0 and would give a negative shift, so it
// has its own constant.
uint32_t WeekdayBit(uint16_t dayOfWeek) {
    return dayOfWeek == 0 ? kSunday : (1u << (dayOfWeek - 1));
}

}  // namespace

BackupKind SettingsFile::DecideBackupKind() const { return DecideBackupKind(platform::GetLocalTime()); }

BackupKind SettingsFile::DecideBackupKind(const platform::SystemTime& now) const {
    const uint32_t days = static_cast<uint32_t>(DaysBetween(schedule.anchorDate, now));
    const uint32_t today = WeekdayBit(now.dayOfWeek);
    // The counts are at least 1 when loaded; a model set to 0 by hand must not divide by it.
    const uint32_t fullDays = schedule.fullDays ? schedule.fullDays : 1;
    const uint32_t incrementalDays = schedule.incrementalDays ? schedule.incrementalDays : 1;

    switch (schedule.fullType) {
    case SCHEDULE_DAILY:
        // With fullDays 7, days 0, 7 and 14 after the anchor are full; day 9 logs 7 - 2 = 5 days.
        if (days % fullDays == 0) return BACKUP_FULL;
        if (log_) log_("%d days until next full backup",
                       static_cast<int>(fullDays - days % fullDays));
        break;
    case SCHEDULE_WEEKLY:
        if (today & schedule.fullWeekdays) return BACKUP_FULL;
        break;
    case SCHEDULE_MONTHLY:
        // Here fullDays is a day of the month, compared unadjusted, so 0 never matches.
        if (now.day == schedule.fullDays) return BACKUP_FULL;
        break;
    default:
        break;
    }

    switch (schedule.incrementalType) {
    case SCHEDULE_DAILY:
        if (days % incrementalDays == 0) return BACKUP_INCREMENTAL;
        if (log_) log_("%d days until next incremental backup",
                       static_cast<int>(incrementalDays - days % incrementalDays));
        return BACKUP_NONE;
    case SCHEDULE_WEEKLY:
        return (today & schedule.incrementalWeekdays) ? BACKUP_INCREMENTAL : BACKUP_NONE;
    case SCHEDULE_MONTHLY:
        return now.day == schedule.incrementalDays ? BACKUP_INCREMENTAL : BACKUP_NONE;
    default:
        return BACKUP_NONE;
    }
}
