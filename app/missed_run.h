// Runs made up for slots the machine was off or asleep for. Every run that
// starts records, under the job's lock, the latest slot of its schedule it
// serves, in "Job<N>.slot" beside the log (local even when the set lies on a
// share, so that the check needs no connection). The crontab's catch-up line
// runs "keldra -J N --if-missed" every few minutes: when the latest slot (a
// few minutes old at least, so that the regular line had its turn) has no
// run recorded at or after it, one run makes it up, whatever number of
// slots was missed. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "config/schedule_slots.h"
#include "platform/local_time.h"

// How old a slot must be before the check takes it as missed.
inline constexpr int kMissedAfterMinutes = 2;

// The catch-up check's now: the clock, or for tests only KELDRA_TEST_NOW
// ("YYYY-MM-DD HH:MM", local time), which nothing else reads.
platform::SystemTime CatchUpNow();

// "Job<N>.slot" of job text `jobText` in the log directory.
std::string SlotRecordPath(const std::string& jobText);

struct MissedRun {
    std::string jobName;
    ScheduleSlot slot;  // the latest slot: the one the run makes up
    BackupKind kind = BACKUP_NONE;
};

// Whether job `jobText` has a slot to make up at `now`. Cheap and quiet: it
// reads the settings and the slot record, opens no set and logs nothing.
// False too when the job does not exist, or its lock is held by a run now.
// A job without a record gets one for its latest slot, and nothing is made
// up: it starts counting there.
bool FindMissedRun(const std::string& jobText, const platform::SystemTime& now, MissedRun& missed);

// What a run does once it holds the job's lock (BackupRun::LockedHook).
// A regular run (`missed` null) records the latest slot at its start and
// goes on. A made-up run looks at the record again, since another run may
// have served the slot meanwhile (then it ends, quietly), logs "Job 'X': the
// run of <date> was missed; running now" and records its slot.
std::function<bool(BackupKind)> SlotRecordingHook(const std::string& jobText, const JobSchedule& schedule,
                                                  const MissedRun* missed);
