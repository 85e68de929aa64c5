// The slots of a job's schedule: its time of day ("Time") on every day the
// schedule makes a backup day, full or incremental. A run made up for a
// missed slot is decided from them (app/missed_run.h). Plain computations on
// local wall-clock times; any thread.
#pragma once

#include <string>

#include "config/settings_file.h"
#include "platform/local_time.h"

// How far back a slot is looked for: more than a year, so that every
// schedule (monthly on the 31st, every 365 days) has one in reach.
inline constexpr int kSlotSearchDays = 400;

struct ScheduleSlot {
    platform::SystemTime when;       // seconds and milliseconds 0
    BackupKind kind = BACKUP_NONE;   // BACKUP_NONE: no slot found
};

// The latest slot of `schedule` at or before `now`; kind BACKUP_NONE when
// there is none within kSlotSearchDays.
ScheduleSlot LatestSlot(const JobSchedule& schedule, const platform::SystemTime& now);

// The kind of one run that makes up every slot after `served` up to and
// including `latest`: full when one of them is a full day (a week away must
// not skip the week's full), else incremental.
BackupKind MakeUpKind(const JobSchedule& schedule, const platform::SystemTime& served,
                      const ScheduleSlot& latest);

// Order of wall-clock times to the minute: <0, 0, >0.
int CompareMinutes(const platform::SystemTime& a, const platform::SystemTime& b);

// `time` moved by `minutes` (may be negative), day of the week set.
platform::SystemTime AddMinutes(const platform::SystemTime& time, int64_t minutes);

// "2026-12-21 02:00", the form slots are stored in; ParseSlotText reads it
// back (false for anything else, `time` unchanged).
std::string SlotText(const platform::SystemTime& time);
bool ParseSlotText(const std::string& text, platform::SystemTime& time);

// "21 December 2026 02:00", the form the log names a slot by.
std::string SlotDisplayText(const platform::SystemTime& time);
