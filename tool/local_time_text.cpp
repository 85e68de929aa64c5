/*
 * Converts between FILETIMEs and the tool's fixed-width local time text. Parsing checks the shape
 * first, then cuts out the numbers, and leaves it to the platform conversion to refuse impossible
 * dates.
 */
#include "tool/local_time_text.h"

#include <cctype>
#include <cstdio>

std::string LocalTimeText(platform::FileTime utc) {
    const platform::SystemTime t =
        platform::SystemTimeFromFileTime(platform::UtcFileTimeToLocal(utc));
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

bool ParseLocalTimeText(const std::string& given, platform::SystemTime& out) {
    static const char kForm[] = "dddd-dd-dd dd:dd:dd";
    // A date alone is its midnight.
    const std::string text = given.size() == 10 ? given + " 00:00:00" : given;
    // Equal lengths keep the loop below inside both strings.
    if (text.size() != sizeof kForm - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
    }
    auto number = [&](size_t at, size_t length) {
        // The form check has left only digits here, so stoi cannot throw: "2024-03-05" gives month
        // 3 from position 5.
        return static_cast<uint16_t>(std::stoi(text.substr(at, length)));
    };
    platform::SystemTime t;
    t.year = number(0, 4);
    t.month = number(5, 2);
    t.day = number(8, 2);
    t.hour = number(11, 2);
    t.minute = number(14, 2);
    t.second = number(17, 2);
    platform::FileTime check = 0;
    // `out` is written only after this succeeds, so a refused text leaves the caller's value
    // alone.
    if (!platform::FileTimeFromSystemTime(t, check)) return false;
    out = platform::SystemTimeFromFileTime(check);  // fills the day of the week
    return true;
}
