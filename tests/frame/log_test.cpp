/*
 * Checks the log's line layout, number formats, rotation and file mode on real files in a
 * temporary directory. A fixed time makes each expected line exact to the byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "frame/log.h"
#include "tests/support/test_support.h"

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One-digit fields show the zero padding: month 3 prints as 03, 4 milliseconds as 004.
platform::SystemTime SampleTime() {
    platform::SystemTime t;
    t.year = 2004;
    t.month = 3;
    t.day = 6;
    t.hour = 7;
    t.minute = 5;
    t.second = 9;
    t.milliseconds = 4;
    return t;
}

// FormatLogMessage takes a va_list, so this wrapper turns ordinary arguments into one.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogMessage(format, args);
    va_end(args);
    return text;
}

}  // namespace

TEST(Log, LineIsTimeStampThreeBlanksMessageAndCrLf) {
    TempDir dir;
    AppendLogLine(dir.path(), SampleTime(), "Done");
    EXPECT_EQ(ReadFile(dir / "Keldra.log"), "2004-03-06 07:05:09.004   Done\r\n");
}

// A bare line feed within the message is written as CR LF.
TEST(Log, LineEndsInsideAMessageStayWithoutAStamp) {
    TempDir dir;
    AppendLogLine(dir.path(), SampleTime(), "first\nsecond");
    EXPECT_EQ(ReadFile(dir / "Keldra.log"), "2004-03-06 07:05:09.004   first\r\nsecond\r\n");
}

TEST(Log, FormatsSixtyFourBitNumbers) {
    // Five billion does not fit in 32 bits, so a truncated argument would show.
    EXPECT_EQ(Format("%I64u", static_cast<unsigned long long>(5000000000ULL)), "5000000000");
    EXPECT_EQ(Format("%d Files, %I64u bytes (native), %I64u bytes (compressed)", 3,
                     static_cast<unsigned long long>(18446744073709551615ULL),
                     static_cast<unsigned long long>(0)),
              "3 Files, 18446744073709551615 bytes (native), 0 bytes (compressed)");
    EXPECT_EQ(Format("100%% of %s (%u, %s)", "x", 2u, "No such file"),
              "100% of x (2, No such file)");
    // Width and the minus flag still apply: -12 is padded to five places, 7 is left-aligned in
    // three.
    EXPECT_EQ(Format("%5I64d|%-3d|", static_cast<long long>(-12), 7), "  -12|7  |");
}

TEST(Log, RotatesOnlyAboveTheLimit) {
    TempDir dir;
    WriteFile(dir / "Keldra.log", std::string(400000, 'x'));
    WriteFile(dir / "Keldra.1", "one");
    WriteFile(dir / "Keldra.2", "two");

    AppendLogLine(dir.path(), SampleTime(), "a");  // exactly at the limit: appended
    // The added line is 23 characters of time stamp, 3 blanks, 1 of message and 2 of line end.
    EXPECT_EQ(ReadFile(dir / "Keldra.log").size(), 400000u + 29u);
    EXPECT_EQ(ReadFile(dir / "Keldra.1"), "one");

    AppendLogLine(dir.path(), SampleTime(), "b");  // now above it: rotated first
    // The size is tested before writing, so this call finds 400029 bytes, moves each file up one
    // number and starts a new log. The old "two" is dropped.
    EXPECT_EQ(ReadFile(dir / "Keldra.log"), "2004-03-06 07:05:09.004   b\r\n");
    EXPECT_EQ(ReadFile(dir / "Keldra.1").size(), 400029u);
    EXPECT_EQ(ReadFile(dir / "Keldra.2"), "one");
}

TEST(Log, FirstCallCreatesTheLogWithoutRotating) {
    TempDir dir;
    AppendLogLine(dir.path(), SampleTime(), "start");
    EXPECT_TRUE(FileExists(dir / "Keldra.log"));
    EXPECT_FALSE(FileExists(dir / "Keldra.1"));
    // It names private files: for its owner alone, like the set's files.
    struct stat status {};
    ASSERT_EQ(stat((dir / "Keldra.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The missing directory is not created either.
TEST(Log, AnUnwritableDirectoryDropsTheLine) {
    TempDir dir;
    AppendLogLine(dir / "missing", SampleTime(), "lost");
    EXPECT_FALSE(FileExists(dir / "missing"));
}
