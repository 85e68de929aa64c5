// Waits for the cron daemon itself to start a work item: up to two minutes.
#include <chrono>
#include <thread>

#include "config/task_scheduler_client.h"
#include "tests/config/crontab_fixture.h"

TEST_F(CrontabTest, CronStartsTheWorkItemAtItsMinute) {
    // Leave room for the daemon to see the new table before the minute comes.
    if (platform::GetLocalTime().second >= 45)
        std::this_thread::sleep_for(std::chrono::seconds(61 - platform::GetLocalTime().second));
    const platform::FileTime nextMinute =
        [] {
            platform::FileTime now = 0;
            platform::FileTimeFromSystemTime(platform::GetLocalTime(), now);
            return now + 60ULL * 10000000ULL;
        }();
    const platform::SystemTime start = platform::SystemTimeFromFileTime(nextMinute);

    const std::string directory = home_->path() + "/run 100% it's";
    testing_support::MakeDirectories(directory);
    const std::string script = directory + "/program", marker = home_->path() + "/marker";
    WriteMarkerScript(script, marker);
    ASSERT_TRUE(TaskSchedulerClient(config_testing::CaptureLog)
                    .CreateOrUpdateTask("Keldra #31", script, directory, "-J 31", start, "", ""))
        << (config_testing::CapturedLog().empty() ? "" : config_testing::CapturedLog().back());

    EXPECT_EQ(WaitForFile(marker, 110), directory + "|-J 31|" + home_->path() + "\n")
        << "cron did not start the line at " << start.hour << ":" << start.minute;
}
