/*
 * Stateless helpers that trim, compare and search text without regard to ASCII case, count days
 * between two date-times and read a leading number.
 */
#include "frame/text_utils.h"

#include <limits>

#include "platform/ascii_text.h"

namespace {

bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void TrimRight(std::string& text) {
    size_t end = text.size();
    while (end > 0 && IsTrailingBlank(text[end - 1])) --end;
    text.resize(end);
}

std::string UpperCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = platform::AsciiUpper(c);
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return platform::EqualAsciiNoCase(a, b);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    // Keeps the loop within `text`; an empty prefix matches everything.
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (platform::AsciiUpper(text[i]) != platform::AsciiUpper(prefix[i])) return false;
    return true;
}

size_t FindNoCase(const std::string& text, const std::string& pattern) {
    // Folding case keeps the length, so a position in the folded copy is valid in `text` too.
    return UpperCase(text).find(UpperCase(pattern));
}

int32_t DaysBetween(const platform::SystemTime& from, const platform::SystemTime& to) {
    platform::FileTime a = 0, b = 0;
    platform::FileTimeFromSystemTime(from, a);
    platform::FileTimeFromSystemTime(to, b);
    // Made signed before subtracting, so an earlier `to` gives a negative count.
    const int64_t difference = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    // The divisor is one day in units of 100 nanoseconds; 47 hours give 1, and -47 hours give -1.
    return static_cast<int32_t>(difference / 864000000000LL);
}

int32_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so the 64-bit value never comes near overflow. "99999999999"
        // gives 2147483647, and with a minus sign -2147483647.
        if (value > std::numeric_limits<int32_t>::max()) {
            value = std::numeric_limits<int32_t>::max();
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}
