/*
 * Checks which lines LogViewLines returns for a log file. Up to 32,000 bytes the file comes back
 * whole, less its blank lines; beyond that it is the last 32,000 bytes, less a first line cut in
 * two; a missing file gives an empty list. The larger logs come from NumberedLines, whose fixed
 * line length turns byte offsets into line numbers.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "ui/log_view.h"

namespace {

using testing_support::TempDir;

// Log lines of exactly 100 bytes with their CR LF, numbered from 0.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        // 98 characters and the CR LF make 100 bytes, so line n begins at byte 100 * n.
        line.resize(98, 'x');
        text += line + "\r\n";
    }
    return text;
}

TEST(LogView, ASmallLogIsShownWholeWithoutBlankLines) {
    TempDir dir;
    testing_support::WriteFile(dir / "Keldra.log", "first\r\n\r\n\r\nsecond\n\nthird");
    EXPECT_EQ(LogViewLines(dir / "Keldra.log"),
              (std::vector<std::string>{"first", "second", "third"}));
}

TEST(LogView, ExactlyTheLimitIsShownWhole) {
    TempDir dir;
    testing_support::WriteFile(dir / "Keldra.log", NumberedLines(320));  // 32,000 bytes
    const std::vector<std::string> lines = LogViewLines(dir / "Keldra.log");
    ASSERT_EQ(lines.size(), 320u);
    EXPECT_EQ(lines.front().substr(0, 7), "line 0 ");
}

TEST(LogView, ALargeLogShowsItsTailWithoutThePartialFirstLine) {
    TempDir dir;
    // 4,000 lines of 100 bytes plus 50 bytes: the tail starts 50 bytes into
    // line 3680, which is dropped.
    testing_support::WriteFile(dir / "Keldra.log", NumberedLines(4000) + std::string(48, 'y') + "\r\n");
    const std::vector<std::string> lines = LogViewLines(dir / "Keldra.log");
    ASSERT_EQ(lines.size(), 320u);
    EXPECT_EQ(lines.front().substr(0, 10), "line 3681 ");
    EXPECT_EQ(lines.back(), std::string(48, 'y'));
}

TEST(LogView, AMissingLogShowsNothing) {
    TempDir dir;
    EXPECT_TRUE(LogViewLines(dir / "Keldra.log").empty());
}

}  // namespace
