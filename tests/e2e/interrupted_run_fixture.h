// What the tests of runs stopped half way (killed, out of disk, out of
// power) share: source trees written with chosen times, a copy of the backup
// directory, and a restore that reads the tree back.
#pragma once

#include <map>
#include <string>

#include "platform/local_time.h"
#include "tests/e2e/backup_job_fixture.h"

namespace testing_support {

using Tree = std::map<std::string, std::string>;  // relative path to contents

// Last-write times of the two trees (November 2023 and June 2025), and a
// cut-off between them that restores the first tree.
inline constexpr long kFirstTimes = 1700000000;
inline constexpr long kSecondTimes = 1750000000;
platform::SystemTime FirstCutOff();

// The exit status of a process ended by SIGKILL.
inline constexpr int kKilled = 128 + 9;

// The number in the environment variable `name`, or `fallback`.
int FromEnvironment(const char* name, int fallback);
// `count` bytes that do not compress, the same for the same seed.
std::string Noise(size_t count, unsigned seed);
// "missing", "differs" and "extra" lines, one a path; empty when equal.
std::string Differences(const Tree& got, const Tree& expected);
// `to` made a copy of the directory `from`.
void CopyDirectory(const std::string& from, const std::string& to);

class InterruptedRunTest : public BackupJobTest {
protected:
    // Writes what differs below the source; its files get last-write times
    // from `base` on (seconds since 1970), which a restore's cut-off goes by.
    void Write(const Tree& tree, long base);
    // The source restored from `catalog` as of `cutOff` into a fresh
    // directory; `restored` tells whether the restore ran to its end.
    Tree RestoreTree(const platform::SystemTime& cutOff, const std::string& catalog, bool& restored);
};

}  // namespace testing_support
