/*
 * Gives a crontab test sole use of the user's one crontab. SetUp takes a file lock, then lists and
 * keeps the current table, then makes the temporary program directory; TearDown goes the other way
 * and gives up the lock last. The remaining methods read or write the table, or show through a
 * marker file what a started command received.
 */
#include "tests/config/crontab_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/crontab.h"
#include "tests/support/test_support.h"

namespace {

// Another run's wait for cron holds the lock for up to about two minutes. The
// file is opened for reading only, so that runs of other users can lock it too.
constexpr int kLockWaitSeconds = 200;

int LockCrontab() {
    // O_CLOEXEC matters here: a child process that inherited the descriptor would keep the lock
    // held after close.
    const int fd = open("/tmp/keldra-crontab-tests.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    for (int i = 0; i < kLockWaitSeconds * 10; ++i) {
        // Trying without blocking is what lets the wait end after kLockWaitSeconds.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    return -1;
}

}  // namespace

void CrontabTest::SetUp() {
    lock_ = LockCrontab();
    ASSERT_GE(lock_, 0) << "another test run kept the crontab lock for too long";
    const testing_support::ProcessResult listed = testing_support::RunProcess({"/usr/bin/crontab", "-l"});
    hadCrontab_ = listed.exitCode == 0;
    saved_ = listed.out;
    ASSERT_TRUE(hadCrontab_ || listed.err.find("no crontab") != std::string::npos) << listed.err;
    home_ = std::make_unique<config_testing::ProgramHome>();
    unsetenv("KELDRA_SCHEDULER");
}

void CrontabTest::TearDown() {
    // Without the lock SetUp has not read the table, so there is nothing to put back.
    if (lock_ < 0) return;
    home_.reset();
    if (hadCrontab_) EXPECT_EQ(platform::WriteCrontab(saved_), 0) << "could not restore the crontab";
    else testing_support::RunProcess({"/usr/bin/crontab", "-r"});
    // Closing releases the lock, so it must follow the restoring; otherwise another run could save
    // this test's table as the user's.
    close(lock_);
    lock_ = -1;
}

std::string CrontabTest::Crontab() const {
    std::string table;
    EXPECT_EQ(platform::ReadCrontab(table), 0);
    return table;
}

void CrontabTest::SetCrontab(const std::string& table) const {
    ASSERT_EQ(platform::WriteCrontab(table), 0);
}

std::string CrontabTest::WaitForFile(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (testing_support::FileExists(path)) {
            const std::string text = testing_support::ReadFile(path);
            // The shell creates the file before echo fills it, so only a final line break shows
            // that the text is complete.
            if (!text.empty() && text.back() == '\n') return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

void CrontabTest::WriteMarkerScript(const std::string& path, const std::string& marker) {
    testing_support::WriteFile(path, "#!/bin/sh\necho \"$PWD|$*|$KELDRA_HOME\" > \"" + marker + "\"\n");
    testing_support::RunProcess({"/bin/chmod", "755", path});
}
