#include <gtest/gtest.h>
#include <vector>

#include "frame/command_line.h"
#include "platform/message_box.h"

TEST(CommandLine, ParsesTheJobOption) {
    std::vector<std::string> boxes;
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string& caption,
                                       platform::MessageIcon, platform::MessageButtons) {
        boxes.push_back(caption + "|" + text);
        return platform::MessageAnswer::Ok;
    });
    const struct {
        const char* line;
        bool goOn;
        const char* jobText;
        bool usage;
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
        int exitCode = -1;
        EXPECT_EQ(ParseCommandLine(c.line, jobText, &exitCode), c.goOn) << c.line;
        EXPECT_EQ(exitCode, c.exitCode) << c.line;
        EXPECT_EQ(jobText, c.jobText) << c.line;
        ASSERT_EQ(boxes.size(), c.usage ? 1u : 0u) << c.line;
        if (c.usage) {
            EXPECT_EQ(boxes[0], std::string("Usage|") + kUsageText);
        }
    }
    platform::SetMessageBoxHandler(nullptr);
}

TEST(CommandLine, UsageTextIsExact) {
    EXPECT_STREQ(kUsageText,
                 "Usage: Keldra  [-J JobNumber]\r\n                 [-? show syntax summary "
                 "(this screen)]\r\n\r\nExample:\r\n\r\nKeldra -J 1\r\n\r\n"
                 "Exit status: 0 the job's run finished and left nothing out (also on a day\r\n"
                 "without backup), 1 the run stopped or could not start (see the log), 2 bad\r\n"
                 "usage, 3 the run finished but left out something it was asked to back up.\r\n");
}
