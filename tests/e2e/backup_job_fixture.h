// A job of the real keldra binary in a temporary program directory: a
// settings file written by the test, a source tree and a backup directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/engine/set/backup_set_reader.h"
#include "tests/support/test_support.h"

namespace testing_support {

// Every day a full day without rotation: each run stores what changed.
inline constexpr const char* kEveryDayNoRotation =
    "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=0\n";

struct JobRun {
    int exitCode = -1;
    std::vector<std::string> messages;  // the log lines of this run, without time stamps
    std::string err;                    // what the run wrote to standard error
    std::string Text() const;           // the messages, one a line, then err, for failure output
    bool Has(const std::string& message) const;
    bool HasPrefix(const std::string& prefix) const;
};

class BackupJobTest : public ::testing::Test {
protected:
    BackupJobTest();

    // "C:\tmp\...": the stored form of a native absolute path.
    static std::string Stored(const std::string& native);
    // The selection value "1,tmp\..." for a native path on drive 1 (C:).
    static std::string SelectionOf(const std::string& native);

    // Writes keldra.ini with job 1 "Daily" backing up `selections` (values
    // such as "1,tmp\x") into the backup directory, drive 1 being C:.
    // `extra` is appended as it is.
    void WriteSettings(const std::vector<std::string>& selections,
                       const std::string& schedule = kEveryDayNoRotation,
                       const std::string& extra = "", bool withDirectory = true);

    // Runs keldra with `args` (-J 1 by default); `asUser` runs it under that
    // numeric user id when the test runs as root.
    JobRun Run(const std::vector<std::string>& args = {"-J", "1"}, int asUser = -1);

    // Runs `binary` (keldra-tool, say) with `args` on this test's program
    // directory and a dir: scheduler; `extra` adds to its environment.
    ProcessResult RunInHome(const std::string& binary, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extra = {}) const;
    // The program's log as it stands.
    std::string LogText() const;

    std::string CatalogPath() const { return backup + "/Daily_catalog.kdb"; }
    // The rows of files and links; AllRows() adds the directory rows.
    std::vector<StoredVersion> Set() const { return WithoutDirectories(ReadBackupSet(CatalogPath())); }
    std::vector<StoredVersion> AllRows() const { return ReadBackupSet(CatalogPath()); }

    // Added to the environment of every Run (test hooks).
    std::map<std::string, std::string> runEnvironment;

    TempDir home;
    // The SMB port the binary uses; by default shares on 127.0.0.1 answer
    // nowhere. Tests with a server set its port.
    std::string smbPort = "1";
    const std::string source;  // native path of the tree the job backs up
    const std::string backup;  // native path of the backup directory

private:
    // What the log gained since the last call, across a rotation.
    std::string NewLogText();

    size_t logRead_ = 0;
    unsigned long logFile_ = 0;  // the inode of the log read last
};

// Sets the last-write time of a native path, seconds since 1970.
void SetModifyTime(const std::string& native, long seconds);

}  // namespace testing_support
