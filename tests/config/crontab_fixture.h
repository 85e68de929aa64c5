// Tests that use the real crontab of the user running them: the table is
// saved before each test and put back after it, and the program directory
// is a temporary one with the cron scheduler selected. A lock file keeps
// test runs of other checkouts on the same machine out meanwhile, since
// they share the one crontab.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/config/settings_test_support.h"

class CrontabTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The crontab now; fails the test when it cannot be read.
    std::string Crontab() const;
    void SetCrontab(const std::string& table) const;
    // Waits up to `seconds` for a file with contents; its text or "".
    static std::string WaitForFile(const std::string& path, int seconds);
    // An executable shell script at `path` that writes "$PWD|$*|$KELDRA_HOME"
    // into `marker`.
    static void WriteMarkerScript(const std::string& path, const std::string& marker);

    std::unique_ptr<config_testing::ProgramHome> home_;

private:
    int lock_ = -1;
    bool hadCrontab_ = false;
    std::string saved_;
};
