// The status file's text and the estimate drawn from it.
#include <gtest/gtest.h>

#include "engine/backup/run_status.h"

namespace {

TEST(RunStatus, ReadsBackWhatItWritesWithoutLineBreaksFromNames) {
    RunStatus s;
    s.state = kRunRunning;
    s.job = "Daily";
    s.pid = 4242;
    s.started = 1700000000;
    // The line break would let the rest of the name read back as a `State` line of its own; it has
    // to come back as a question mark, with the state still running.
    s.current = "C:\\a\nState=finished\\b.txt";
    s.filesSeen = 12;
    s.bytesStored = 1ULL << 40;
    s.previousSeconds = 90;
    RunStatus back;
    ASSERT_TRUE(ParseRunStatus(FormatRunStatus(s), back));
    EXPECT_EQ(back.state, kRunRunning);
    EXPECT_EQ(back.current, "C:\\a?State=finished\\b.txt");
    EXPECT_EQ(back.pid, 4242);
    EXPECT_EQ(back.bytesStored, 1ULL << 40);
    EXPECT_EQ(back.previousSeconds, 90);
    EXPECT_FALSE(ParseRunStatus("Job=x\n", back));
}

TEST(RunStatus, TheEstimateComesFromThePreviousRun) {
    RunStatus s;
    s.state = kRunRunning;
    EXPECT_EQ(RunFraction(s), -1);  // no run before: a busy bar
    EXPECT_EQ(SecondsLeft(s, 10), -1);
    s.previousBytesSeen = 1000;
    s.previousSeconds = 120;
    EXPECT_EQ(RunFraction(s), 0);
    EXPECT_EQ(SecondsLeft(s, 0), 120);
    s.bytesSeen = 250;
    EXPECT_DOUBLE_EQ(RunFraction(s), 0.25);
    // A quarter done after 30 of the previous 120 seconds: 90 are left, whether reckoned from the
    // earlier run's time or from the pace so far.
    EXPECT_EQ(SecondsLeft(s, 30), 90);
    // 5000 of 1000 would be 5. While the run goes on the fraction stops at 0.99, and 1 is kept for
    // the finished state.
    s.bytesSeen = 5000;  // the tree grew
    EXPECT_DOUBLE_EQ(RunFraction(s), 0.99);
    s.state = kRunFinished;
    EXPECT_DOUBLE_EQ(RunFraction(s), 1);
    // Without bytes the files count.
    RunStatus files;
    files.state = kRunRunning;
    files.previousFilesSeen = 10;
    files.filesSeen = 5;
    EXPECT_DOUBLE_EQ(RunFraction(files), 0.5);
}

}  // namespace
