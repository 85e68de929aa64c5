/*
 * Finds a job's scheduled times by walking back from a given time one day at a time. LatestSlot
 * returns the newest slot that has come due, and MakeUpKind walks from there towards the slot
 * already served to see whether a full backup lies between. Both set the time of day with SlotOn
 * and let DayDecider judge the day. The text functions turn slots into their stored and displayed
 * forms and read the stored one back.
 */
#include "config/schedule_slots.h"

#include <cstdio>

namespace {

constexpr int64_t kMinute = 60LL * 10000000LL;  // in FILETIME units

// Decides the kind of a day the way a run does, without the "days until
// next" lines: the settings object has no log function.
class DayDecider {
public:
    explicit DayDecider(const JobSchedule& schedule) { settings_.schedule = schedule; }
    BackupKind KindOn(const platform::SystemTime& day) const { return settings_.DecideBackupKind(day); }

private:
    SettingsFile settings_;
};

// Keeps the date and the day of the week and replaces the time: a schedule.time of 7530 seconds
// becomes 02:05.
platform::SystemTime SlotOn(const JobSchedule& schedule, platform::SystemTime day) {
    day.hour = static_cast<uint16_t>(schedule.time / 3600);
    day.minute = static_cast<uint16_t>(schedule.time % 3600 / 60);
    day.second = 0;
    day.milliseconds = 0;
    return day;
}

}  // namespace

// Goes through FileTime so that month and year ends come out right: 1 March less 1440 minutes is
// the last day of February. A time that cannot be converted is returned as it came.
platform::SystemTime AddMinutes(const platform::SystemTime& time, int64_t minutes) {
    platform::FileTime at = 0;
    platform::SystemTime whole = time;
    whole.second = 0;
    whole.milliseconds = 0;
    if (!platform::FileTimeFromSystemTime(whole, at)) return time;
    return platform::SystemTimeFromFileTime(static_cast<platform::FileTime>(static_cast<int64_t>(at) + minutes * kMinute));
}

int CompareMinutes(const platform::SystemTime& a, const platform::SystemTime& b) {
    const auto key = [](const platform::SystemTime& t) {
        // Each factor exceeds the largest value of the field added after it, so a smaller unit
        // cannot outweigh a larger one: 31 January gives 1*32+31 = 63, 1 February 2*32+1 = 65.
        // Only the sign of a difference has a meaning, not its size.
        return ((((static_cast<int64_t>(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60) + t.minute;
    };
    const int64_t difference = key(a) - key(b);
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

ScheduleSlot LatestSlot(const JobSchedule& schedule, const platform::SystemTime& now) {
    // One decider serves the whole search, because constructing its SettingsFile reads the
    // settings file.
    const DayDecider decider(schedule);
    for (int back = 0; back <= kSlotSearchDays; ++back) {
        const platform::SystemTime slot = SlotOn(schedule, AddMinutes(now, -back * 24LL * 60));
        // Today's slot may still lie ahead: at 01:30 a 02:00 schedule starts with yesterday.
        if (CompareMinutes(slot, now) > 0) continue;
        if (const BackupKind kind = decider.KindOn(slot); kind != BACKUP_NONE) return {slot, kind};
    }
    return {};
}

BackupKind MakeUpKind(const JobSchedule& schedule, const platform::SystemTime& served,
                      const ScheduleSlot& latest) {
    if (latest.kind == BACKUP_FULL) return BACKUP_FULL;
    const DayDecider decider(schedule);
    // With Monday served and Thursday as the latest, Wednesday and Tuesday are tried; a full day
    // on Tuesday makes the run full.
    for (int back = 1; back <= kSlotSearchDays; ++back) {
        const platform::SystemTime slot = SlotOn(schedule, AddMinutes(latest.when, -back * 24LL * 60));
        // The served slot itself is already done, so reaching it ends the search too.
        if (CompareMinutes(slot, served) <= 0) break;
        if (decider.KindOn(slot) == BACKUP_FULL) return BACKUP_FULL;
    }
    return BACKUP_INCREMENTAL;
}

std::string SlotText(const platform::SystemTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", time.year, time.month, time.day,
                  time.hour, time.minute);
    return text;
}

bool ParseSlotText(const std::string& text, platform::SystemTime& time) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char end = 0;
    // The final %c matches only when something follows the minutes, which raises the count to 6
    // and refuses the text.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u%c", &year, &month, &day, &hour, &minute, &end) != 5)
        return false;
    platform::SystemTime parsed;
    parsed.year = static_cast<uint16_t>(year);
    parsed.month = static_cast<uint16_t>(month);
    parsed.day = static_cast<uint16_t>(day);
    parsed.hour = static_cast<uint16_t>(hour);
    parsed.minute = static_cast<uint16_t>(minute);
    // Only a date the calendar has: 31 February is refused.
    platform::FileTime at = 0;
    if (!platform::FileTimeFromSystemTime(parsed, at)) return false;
    time = platform::SystemTimeFromFileTime(at);  // with its day of the week
    return true;
}

std::string SlotDisplayText(const platform::SystemTime& time) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // Keeps a month outside 1 to 12 from indexing past the table.
    const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "?";
    char text[48];
    std::snprintf(text, sizeof text, "%u %s %04u %02u:%02u", time.day, month, time.year, time.hour, time.minute);
    return text;
}
