/*
 * Runs the command line parser over tables of input lines and compares everything it hands back:
 * the return value, the exit code, the job text, the if-missed flag and the usage box. The message
 * box handler belongs to the whole process, so the tests that expect bad usage install their own
 * and take it out again at the end. The usage text is compared as a whole, and the exit codes 0
 * and 2 in the tables are the ones it documents.
 */
#include <gtest/gtest.h>
#include <vector>

#include "frame/command_line.h"
#include "platform/message_box.h"

TEST(CommandLine, ParsesTheJobOption) {
    std::vector<std::string> boxes;
    // Stands in for the real box, answers Ok at once and records what would have been shown.
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string& caption,
                                       platform::MessageIcon, platform::MessageButtons) {
        boxes.push_back(caption + "|" + text);
        return platform::MessageAnswer::Ok;
    });
    // A row holds the line, then what the parser must give back. Job text runs on to the next
    // option with its inner blanks kept, so "-J 1 2" gives "1 2", and a repeated -J replaces the
    // earlier one.
    const struct {
        const char* line;
        bool goOn;
        const char* jobText;
        bool usage;
        // Asking for help ends with 0, bad usage with 2, though both show the same box.
        int exitCode;
    } cases[] = {
        {"", true, "", false, 0},
        {"-J 1", true, "1", false, 0},
        {"-J1", true, "1", false, 0},
        {"-j 1", true, "1", false, 0},
        {"-j1", true, "1", false, 0},
        {"  -J\t 7 \r\n", true, "7", false, 0},
        {"-J 1 2", true, "1 2", false, 0},
        {"-J", true, "", false, 0},
        {"-J 1 -J 2", true, "2", false, 0},
        {"-J1 2 3", true, "1 2 3", false, 0},
        {"-?", false, "", true, 0},
        {"--help", false, "", true, 0},
        {"-x", false, "", true, 2},
        {"-J 1 -x", false, "1", true, 2},
        {"1", false, "", true, 2},
        {"backup", false, "", true, 2},
    };
    for (const auto& c : cases) {
        boxes.clear();
        std::string jobText;
        // No row expects -1, so the parser has to store an exit code on success as well.
        int exitCode = -1;
        EXPECT_EQ(ParseCommandLine(c.line, jobText, &exitCode), c.goOn) << c.line;
        EXPECT_EQ(exitCode, c.exitCode) << c.line;
        EXPECT_EQ(jobText, c.jobText) << c.line;
        // Stops here on a wrong count, because boxes[0] below must exist.
        ASSERT_EQ(boxes.size(), c.usage ? 1u : 0u) << c.line;
        if (c.usage) {
            EXPECT_EQ(boxes[0], std::string("Usage|") + kUsageText);
        }
    }
    // The handler refers to the local vector, so it goes before the vector does.
    platform::SetMessageBoxHandler(nullptr);
}

// The catch-up option goes with a job, on either side of it; a caller that
// takes no such option sees bad usage.
TEST(CommandLine, TakesIfMissedOnlyWithAJob) {
    platform::SetMessageBoxHandler([](const std::string&, const std::string&, platform::MessageIcon,
                                      platform::MessageButtons) { return platform::MessageAnswer::Ok; });
    const struct {
        const char* line;
        bool goOn;
        bool ifMissed;
    } cases[] = {
        {"-J 1 --if-missed", true, true},
        {"--if-missed -J 1", true, true},
        {"-J 1", true, false},
        {"--if-missed", false, false},
        {"-J --if-missed", false, false},
    };
    for (const auto& c : cases) {
        std::string jobText;
        int exitCode = -1;
        // Starts as the opposite of the expected value, so a parser that leaves the flag alone
        // fails the row.
        bool ifMissed = !c.ifMissed;
        EXPECT_EQ(ParseCommandLine(c.line, jobText, &exitCode, &ifMissed), c.goOn) << c.line;
        EXPECT_EQ(exitCode, c.goOn ? 0 : 2) << c.line;
        // After a refused line only the return value and the exit code are checked.
        if (c.goOn) {
            EXPECT_EQ(jobText, "1") << c.line;
            EXPECT_EQ(ifMissed, c.ifMissed) << c.line;
        }
    }
    std::string jobText;
    EXPECT_FALSE(ParseCommandLine("-J 1 --if-missed", jobText));
    platform::SetMessageBoxHandler(nullptr);
}

TEST(CommandLine, UsageTextIsExact) {
    EXPECT_STREQ(kUsageText,
                 "Usage: Keldra  [-J JobNumber]\r\n"
                 "                 [-J JobNumber --if-missed: run it only to make up a missed\r\n"
                 "                  scheduled run, else end at once and log nothing]\r\n"
                 "                 [--log JobNumber: open the window on the job's Log page]\r\n"
                 "                 [-? show syntax summary "
                 "(this screen)]\r\n\r\nExample:\r\n\r\nKeldra -J 1\r\n\r\n"
                 "Exit status: 0 the job's run finished and left nothing out (also on a day\r\n"
                 "without backup), 1 the run stopped or could not start (see the log), 2 bad\r\n"
                 "usage, 3 the run finished but left out something it was asked to back up.\r\n");
}

// "--log N" alone opens the window on a job's Log page; anything else is
// left to ParseCommandLine (which shows the usage for it).
TEST(CommandLine, TheLogPageRequestIsExactlyLogAndANumber) {
    // A null job marks a line that is no such request. Blanks and tabs around the words are
    // ignored, but the option's case counts: "--LOG 2" is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"--log 2", "2"}, {" --log\t12 ", "12"}, {"--log", nullptr}, {"--log x", nullptr},
        {"--log 2 3", nullptr}, {"-J 1 --log 2", nullptr}, {"--LOG 2", nullptr}, {"--log -2", nullptr},
    };
    for (const auto& [line, job] : cases) {
        // A refused line must leave the caller's text as it was.
        std::string jobText = "unchanged";
        EXPECT_EQ(ParseLogPageRequest(line, jobText), job != nullptr) << line;
        EXPECT_EQ(jobText, job ? job : "unchanged") << line;
    }
}
