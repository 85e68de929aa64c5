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
    } cases[] = {
        {"", true, "", false},
        {"-J 1", true, "1", false},
        {"-J1", true, "1", false},
        {"-j 1", true, "1", false},
        {"-j1", true, "1", false},
        {"  -J\t 7 \r\n", true, "7", false},
        {"-J 1 2", true, "1 2", false},
        {"-J", true, "", false},
        {"-J 1 -J 2", true, "2", false},
        {"-J1 2 3", true, "1 2 3", false},
        {"-?", false, "", true},
        {"-x", false, "", true},
        {"-J 1 -x", false, "1", true},
        {"1", false, "", false},
    };
    for (const auto& c : cases) {
        boxes.clear();
        std::string jobText;
        EXPECT_EQ(ParseCommandLine(c.line, jobText), c.goOn) << c.line;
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
                 "(this screen)]\r\n\r\nExample:\r\n\r\nKeldra -J 1\r\n");
}
