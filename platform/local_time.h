// Wall-clock time and the FILETIME representation used in stored data.
#pragma once

#include <cstdint>

namespace platform {

// A broken-down local date and time, field for field the record the stored
// formats and the schedule logic are written against.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;       // 1..12
    uint16_t dayOfWeek = 0;   // 0 = Sunday .. 6 = Saturday
    uint16_t day = 0;         // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// 100-nanosecond units since 1 January 1601.
using FileTime = uint64_t;

// FILETIME of 1 January 1970 00:00:00 UTC.
inline constexpr FileTime kUnixEpochFileTime = 116444736000000000ULL;

// The current local time with milliseconds.
SystemTime GetLocalTime();

// FileTimeFromSystemTime of GetLocalTime(), 0 where that fails: cheap
// enough to ask for every stored row, since each thread converts a second
// to local time once.
FileTime LocalFileTimeNow();

// A POSIX time (seconds and nanoseconds since 1970, UTC) as a FILETIME.
// Times before 1601 give 0.
FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// Splits a FILETIME into POSIX seconds and nanoseconds.
void UnixFromFileTime(FileTime fileTime, int64_t& seconds, int64_t& nanoseconds);

// The broken-down time taken as it stands, without a time-zone shift: a local
// wall-clock time gives a "local" FILETIME. Returns false (and 0) for fields
// out of range.
bool FileTimeFromSystemTime(const SystemTime& time, FileTime& out);

// The inverse of FileTimeFromSystemTime; fills the day of the week.
SystemTime SystemTimeFromFileTime(FileTime fileTime);

// A FILETIME holding local wall-clock time converted to UTC with the zone
// rules of this machine (daylight saving included).
FileTime LocalFileTimeToUtc(FileTime localTime);

// The inverse: a UTC FILETIME as local wall-clock time, for showing it.
FileTime UtcFileTimeToLocal(FileTime utcTime);

}  // namespace platform
