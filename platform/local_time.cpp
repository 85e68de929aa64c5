/*
 * Converts between POSIX time, FILETIME ticks and broken-down calendar fields, in UTC or local
 * time. FILETIMEs are built and split by FileTimeFromUnix and UnixFromFileTime, and calendar
 * fields are worked out from day counts relative to 1970. The C library supplies the zone rules,
 * through localtime_r towards local time and mktime back. The state kept between calls is the
 * per-thread cache in LocalFileTimeNow.
 */
#include "platform/local_time.h"

#include <ctime>
#include <sys/time.h>

namespace platform {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day comes last and one formula gives the month
    // starts; January and February belong to the year before. An era is 400 years or 146097 days.
    // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil: day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1
// January, with the year raised from 1969 to 1970. The shift for a negative z rounds era down and
// so keeps doe in 0..146096.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table and must be 1..12.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

SystemTime LocalSystemTime(time_t second) {
    tm local{};
    localtime_r(&second, &local);
    SystemTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    return t;
}

}  // namespace

SystemTime GetLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    SystemTime t = LocalSystemTime(now.tv_sec);
    t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return t;
}

FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    const int64_t ticks = seconds * kTicksPerSecond + nanoseconds / 100;
    const int64_t epoch = static_cast<int64_t>(kUnixEpochFileTime);
    if (ticks < -epoch) return 0;
    return static_cast<FileTime>(ticks + epoch);
}

void UnixFromFileTime(FileTime fileTime, int64_t& seconds, int64_t& nanoseconds) {
    // Before 1970 the unsigned difference wraps, and the cast turns it into a negative count.
    const int64_t ticks = static_cast<int64_t>(fileTime - kUnixEpochFileTime);
    seconds = ticks / kTicksPerSecond;
    int64_t rest = ticks % kTicksPerSecond;
    // Division truncates towards zero. One tick before 1970 gives 0 and -1, and borrowing a second
    // makes that -1 second and 999999900 nanoseconds.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    nanoseconds = rest * 100;
}

bool FileTimeFromSystemTime(const SystemTime& t, FileTime& out) {
    out = 0;
    // The month is tested before DaysInMonth uses it. The upper year keeps the tick count within
    // int64_t.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
        t.second > 59 || t.milliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(t.year, t.month, t.day);
    const int64_t seconds = days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    out = FileTimeFromUnix(seconds, static_cast<int64_t>(t.milliseconds) * 1000000);
    return true;
}

FileTime LocalFileTimeNow() {
    // localtime_r took the writer about 2% of its time, once per row.
    thread_local time_t cachedSecond = -1;
    thread_local FileTime secondStart = 0;
    thread_local bool converted = false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cachedSecond) {
        // A failed conversion is remembered too, so it is not retried until the second changes.
        converted = FileTimeFromSystemTime(LocalSystemTime(now.tv_sec), secondStart);
        cachedSecond = now.tv_sec;
    }
    if (!converted) return 0;
    return secondStart + static_cast<FileTime>(now.tv_nsec / 1000000) * 10000;
}

SystemTime SystemTimeFromFileTime(FileTime fileTime) {
    int64_t seconds = 0, nanoseconds = 0;
    UnixFromFileTime(fileTime, seconds, nanoseconds);
    int64_t days = seconds / kSecondsPerDay;
    int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    SystemTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    // days % 7 lies in -6..6, and adding 11 makes it positive: day 0 gives 4, day -1 gives 3, a
    // Wednesday.
    t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.hour = static_cast<uint16_t>(secondOfDay / 3600);
    t.minute = static_cast<uint16_t>(secondOfDay % 3600 / 60);
    t.second = static_cast<uint16_t>(secondOfDay % 60);
    t.milliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
    return t;
}

FileTime LocalFileTimeToUtc(FileTime localTime) {
    const SystemTime t = SystemTimeFromFileTime(localTime);
    tm local{};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    // A negative value makes mktime decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const time_t utc = mktime(&local);
    int64_t seconds = 0, nanoseconds = 0;
    // tm holds whole seconds, so the fraction is taken from the input and put back.
    UnixFromFileTime(localTime, seconds, nanoseconds);
    return FileTimeFromUnix(static_cast<int64_t>(utc), nanoseconds);
}

FileTime UtcFileTimeToLocal(FileTime utcTime) {
    int64_t seconds = 0, nanoseconds = 0;
    UnixFromFileTime(utcTime, seconds, nanoseconds);
    const time_t utc = static_cast<time_t>(seconds);
    tm local{};
    if (!localtime_r(&utc, &local)) return utcTime;
    // tm_gmtoff is in seconds east of UTC, 7200 for UTC+2. When clocks go back, two UTC times
    // share one local time, so LocalFileTimeToUtc cannot restore both.
    return FileTimeFromUnix(seconds + local.tm_gmtoff, nanoseconds);
}

}  // namespace platform
