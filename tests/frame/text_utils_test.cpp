/*
 * Checks the text and date helpers at their edges: blanks, bytes beyond ASCII, part days and
 * numbers too large for the result.
 */
#include <gtest/gtest.h>

#include "frame/text_utils.h"

namespace {

platform::SystemTime At(int y, int mo, int d, int h, int mi) {
    platform::SystemTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    return t;
}

}  // namespace

TEST(TextUtils, TrimRightRemovesTrailingBlanksOnly) {
    // Leading blanks stay, and a text of blanks alone becomes empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc \t\r\n", "abc"}, {" \t ", ""}, {"", ""}, {" a b ", " a b"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        TrimRight(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(TextUtils, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abc\xe9z1"), "ABC\xe9Z1");
    EXPECT_TRUE(EqualNoCase("Zip", "zIP"));
    // The two bytes are one letter in lower and upper case in Latin-1, yet they count as
    // different.
    EXPECT_FALSE(EqualNoCase("\xe9", "\xc9"));
    EXPECT_TRUE(StartsWithNoCase("C:\\DATA\\A.TXT", "c:\\data\\"));
    EXPECT_FALSE(StartsWithNoCase("C:\\DAT", "C:\\DATA"));
}

TEST(TextUtils, FindNoCase) {
    // "D:\BK\" and "Daily_" are six characters each, so the match starts at 12.
    EXPECT_EQ(FindNoCase("D:\\BK\\Daily_CATALOG.kdb", "catalog."), 12u);
    EXPECT_EQ(FindNoCase("abc", "x"), std::string::npos);
}

TEST(TextUtils, DaysBetweenTruncatesTowardZero) {
    const platform::SystemTime anchor = At(2003, 1, 1, 0, 0);
    EXPECT_EQ(DaysBetween(anchor, At(2003, 1, 10, 23, 59)), 9);
    // Twelve hours back is no whole day, so 0 and not -1.
    EXPECT_EQ(DaysBetween(anchor, At(2002, 12, 31, 12, 0)), 0);
    // Minus 36 hours gives -1; rounding down would give -2.
    EXPECT_EQ(DaysBetween(At(2003, 1, 2, 12, 0), At(2003, 1, 1, 0, 0)), -1);
    EXPECT_EQ(DaysBetween(At(2003, 1, 1, 0, 0), At(2003, 1, 2, 12, 0)), 1);
}

TEST(TextUtils, LeadingNumber) {
    EXPECT_EQ(LeadingNumber("12abc"), 12);
    EXPECT_EQ(LeadingNumber("1 2"), 1);
    EXPECT_EQ(LeadingNumber("x"), 0);
    EXPECT_EQ(LeadingNumber("-3"), -3);
    // Too large a number stops at the highest 32-bit value instead of wrapping.
    EXPECT_EQ(LeadingNumber("99999999999"), 2147483647);
}
