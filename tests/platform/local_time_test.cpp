/*
 * Checks the conversions between broken-down times, FileTime counts and Unix times, and the step
 * between local time and UTC. A FileTime counts units of 100 nanoseconds from the start of 1601,
 * so one second is 10000000. The first three tests do not depend on a time zone; the last two set
 * TZ for the whole process, call tzset() so that it takes effect, and unset it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/local_time.h"

using platform::FileTime;
using platform::SystemTime;

namespace {

// Does not check ranges, so impossible dates reach the function under test. The day of the week is
// not filled in; converting back has to work it out.
SystemTime Make(int y, int mo, int d, int h, int mi, int s, int ms) {
    SystemTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    t.milliseconds = static_cast<uint16_t>(ms);
    return t;
}

}  // namespace

TEST(LocalTime, BrokenDownTimeToFileTimeHasNoZoneShift) {
    struct Case {
        SystemTime time;
        FileTime expected;
        // Counted from Sunday as 0, so 1 January 1970, a Thursday, gives 4.
        int dayOfWeek;
    } cases[] = {
        {Make(1601, 1, 1, 0, 0, 0, 0), 0, 1},
        {Make(1970, 1, 1, 0, 0, 0, 0), platform::kUnixEpochFileTime, 4},
        {Make(2003, 1, 1, 0, 0, 0, 0), 126858528000000000ULL, 3},
        {Make(2004, 3, 6, 7, 5, 9, 4), 127230303090040000ULL, 6},
        {Make(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ULL, 4},
    };
    for (const Case& c : cases) {
        // Starts at 1 because the first case expects 0, which an output left untouched would
        // otherwise match.
        FileTime ft = 1;
        ASSERT_TRUE(platform::FileTimeFromSystemTime(c.time, ft));
        EXPECT_EQ(ft, c.expected) << c.time.year;
        const SystemTime back = platform::SystemTimeFromFileTime(ft);
        EXPECT_EQ(back.year, c.time.year);
        EXPECT_EQ(back.month, c.time.month);
        EXPECT_EQ(back.day, c.time.day);
        EXPECT_EQ(back.hour, c.time.hour);
        EXPECT_EQ(back.minute, c.time.minute);
        EXPECT_EQ(back.second, c.time.second);
        EXPECT_EQ(back.milliseconds, c.time.milliseconds);
        EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
    }
}

TEST(LocalTime, RefusesFieldsOutOfRange) {
    // A refused time must also clear the output, so it starts with a value other than zero.
    FileTime ft = 5;
    EXPECT_FALSE(platform::FileTimeFromSystemTime(Make(2023, 2, 29, 0, 0, 0, 0), ft));
    EXPECT_EQ(ft, 0u);
    EXPECT_FALSE(platform::FileTimeFromSystemTime(Make(2023, 13, 1, 0, 0, 0, 0), ft));
    EXPECT_FALSE(platform::FileTimeFromSystemTime(Make(2023, 1, 1, 24, 0, 0, 0), ft));
    // The day before the count begins, which an unsigned value cannot express.
    EXPECT_FALSE(platform::FileTimeFromSystemTime(Make(1600, 12, 31, 0, 0, 0, 0), ft));
}

TEST(LocalTime, UnixTimesRoundTrip) {
    // 123456700 nanoseconds are 1234567 units, and 1700000000 seconds are 17000000000000000, which
    // gives the sum expected below.
    const FileTime ft = platform::FileTimeFromUnix(1700000000, 123456700);
    EXPECT_EQ(ft, platform::kUnixEpochFileTime + 17000000001234567ULL);
    int64_t s = 0, ns = 0;
    platform::UnixFromFileTime(ft, s, ns);
    EXPECT_EQ(s, 1700000000);
    EXPECT_EQ(ns, 123456700);
    // This lies before 1601, about 11.6 billion seconds ahead of 1970, and is held at 0 instead of
    // wrapping.
    EXPECT_EQ(platform::FileTimeFromUnix(-20000000000LL, 0), 0u);
}

TEST(LocalTime, LocalToUtcUsesTheZoneRules) {
    // POSIX zone strings count westwards, so CET-1 is one hour ahead of UTC and its summer time
    // two. 10:00 local time is 09:00 UTC in January and 08:00 UTC in July.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    FileTime winter = 0, summer = 0;
    platform::FileTimeFromSystemTime(Make(2024, 1, 15, 10, 0, 0, 0), winter);
    platform::FileTimeFromSystemTime(Make(2024, 7, 15, 10, 0, 0, 0), summer);
    EXPECT_EQ(platform::LocalFileTimeToUtc(winter), winter - 3600ULL * 10000000);
    EXPECT_EQ(platform::LocalFileTimeToUtc(summer), summer - 7200ULL * 10000000);
    unsetenv("TZ");
    tzset();
}

// The per-second cache must give what a conversion of each reading gives,
// in the zone's local time, also once the next second has begun.
TEST(LocalTime, LocalFileTimeNowIsTheLocalTimeOfEachReading) {
    setenv("TZ", "XYZ-5", 1);
    tzset();
    // A new thread has fresh thread-local state, so nothing kept that way from before the zone
    // change can be used. It is joined before TZ is unset.
    std::thread([] {
        constexpr FileTime kSecond = 10000000;
        const auto converted = [] {
            FileTime t = 0;
            EXPECT_TRUE(platform::FileTimeFromSystemTime(platform::GetLocalTime(), t));
            return t;
        };
        const FileTime started = converted();
        FileTime previous = 0, before = started;
        // Each reading must lie between two direct conversions and never go back. The loop runs
        // until a reading falls in a later second; the limit of two seconds ends it if the
        // readings stand still, and the check after it then fails.
        do {
            before = converted();
            const FileTime now = platform::LocalFileTimeNow();
            EXPECT_LE(before, now);
            EXPECT_LE(now, converted());
            EXPECT_LE(previous, now);
            previous = now;
        } while (previous / kSecond == started / kSecond && before < started + 2 * kSecond);
        EXPECT_GT(previous / kSecond, started / kSecond);
        const FileTime utc = platform::FileTimeFromUnix(std::time(nullptr), 0);
        // The zone is ahead of UTC, so the unsigned difference does not wrap. The tolerance covers
        // std::time() dropping the fraction of a second.
        EXPECT_NEAR(static_cast<double>(previous - utc), 5.0 * 3600 * kSecond, 3.0 * kSecond);
    }).join();
    unsetenv("TZ");
    tzset();
}
