// The backup run in this process, where the file layer can be made to fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/backup_engine.h"
#include "frame/log.h"
#include "platform/file_system.h"
#include "tests/engine/set/backup_set_reader.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

using config_testing::CaptureLog;
using config_testing::CapturedLog;

bool Logged(const std::string& prefix) {
    for (const std::string& line : CapturedLog())
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A program directory with job 1 "Daily" backing up a small tree.
class EngineRun : public ::testing::Test {
protected:
    EngineRun() {
        setenv("KELDRA_HOME", home.path().c_str(), 1);
        MakeDirectories(home / "src");
        for (unsigned i = 0; i < 6; ++i)
            WriteFile(home / ("src/file" + std::to_string(i)), RandomBytes(20000 * i, i));
        WriteFile(home / "keldra.ini",
                  "[Job1Schedule]\nFullType=0\nFullDays=1\nIncrementalType=0\n"
                  "IncrementalDays=1\nMakeBackupOfLastFull=0\n");
    }
    ~EngineRun() override {
        platform::ClearInjectedFaults();
        unsetenv("KELDRA_HOME");
    }

    // One run into `directory`, as the job runner sets it up.
    void RunInto(const std::string& directory, BackupEngine::RunObserver* observer = nullptr) {
        CapturedLog().clear();
        BackupEngine engine(CaptureLog);
        engine.SetRunObserver(observer);
        engine.SetJobNumber(1);
        engine.SetJobName("Daily");
        engine.SetBackupDirectory(&directory);
        std::string relative = (home / "src").substr(1);
        for (char& c : relative)
            if (c == '/') c = '\\';
        engine.AddSource(1, "C:", relative, "", "");
        engine.RunJob();
    }

    TempDir home;
};

}  // namespace

// Whichever write fails first (a full disk), the run ends with a line, the
// stores are closed without a crash, and a later run over the same set
// stores every file that is not stored yet.
TEST_F(EngineRun, AFullDiskAtAnyWriteStopsTheRunCleanly) {
    std::string source = "C:" + home.path() + "/src";
    for (char& c : source)
        if (c == '/') c = '\\';
    int countdown = 1;
    for (; countdown < 400; countdown += countdown < 20 ? 1 : 7) {
        SCOPED_TRACE("write " + std::to_string(countdown) + " fails");
        const std::string directory = home / ("bk" + std::to_string(countdown));
        MakeDirectories(directory);
        platform::InjectWriteFault(countdown, ENOSPC, true);
        RunInto(directory);
        platform::ClearInjectedFaults();
        if (Logged("Job 'Daily' finished")) break;
        EXPECT_TRUE(Logged("Job 'Daily' stopped") || Logged("problem opening catalog file") ||
                    Logged("Problem opening files file"))
            << "last line: " << (CapturedLog().empty() ? "" : CapturedLog().back());

        const std::vector<std::string> failedRun = CapturedLog();
        RunInto(directory);
        std::string lines;
        for (const std::string& line : failedRun) lines += "  " + line + "\n";
        lines += "then\n";
        for (const std::string& line : CapturedLog()) lines += "  " + line + "\n";
        ASSERT_TRUE(Logged("Job 'Daily' finished")) << "the set is usable after the failure\n"
                                                    << lines;
        const std::vector<StoredVersion> set = ReadBackupSet(directory + "/Daily_catalog.kdb");
        for (unsigned i = 0; i < 6; ++i)
            EXPECT_EQ(VersionsOf(set, source + "\\file" + std::to_string(i)).size(), 1u);
        ExpectNewVersionsMatchFiles(set, 0);
    }
    EXPECT_LT(countdown, 400) << "a run without a failing write";
}

// A status write that fails (a full disk for a while) does not silence the
// later ones: the file ends with the run's final state.
TEST_F(EngineRun, AFailedStatusWriteLeavesTheFinalStateToALaterOne) {
    const std::string directory = home / "bk";
    const std::string status = directory + "/Daily.status";
    // A directory that is not empty cannot be replaced by the status file.
    MakeDirectories(status + "/in-the-way");
    struct ClearTheWay : BackupEngine::RunObserver {
        std::string status;
        bool StopRequested() override { return false; }
        void Progress(const RunStatus&) override {
            if (std::filesystem::is_directory(status)) std::filesystem::remove_all(status);
        }
    } observer;
    observer.status = status;
    RunInto(directory, &observer);
    ASSERT_TRUE(Logged("Job 'Daily' finished"));
    EXPECT_TRUE(Logged("Problem writing status file " + status));
    RunStatus written;
    ASSERT_TRUE(FileExists(status) && ParseRunStatus(ReadFile(status), written));
    EXPECT_EQ(written.state, kRunFinished);
    EXPECT_EQ(written.filesStored, 6u);
}

// A restore finds blob files beside the catalog it reads, wherever that lies.
TEST_F(EngineRun, BlobFilesForARestoreAreFoundBesideTheCatalog) {
    const std::string directory = home / "bk";
    MakeDirectories(directory);
    RunInto(directory);
    ASSERT_TRUE(Logged("Job 'Daily' finished"));
    MakeDirectories(home / "moved");
    std::filesystem::rename(directory + "/Daily_catalog.kdb", home / "moved/x_CATALOG.KDB");
    std::filesystem::rename(directory + "/Daily_files1.kdb", home / "moved/x_files1.kdb");

    CapturedLog().clear();
    BackupEngine engine(CaptureLog);
    engine.SetCatalogPath(home / "moved/x_CATALOG.KDB");
    EXPECT_TRUE(engine.OpenBlobForRestore(1));
    EXPECT_TRUE(engine.OpenBlobForRestore(1));
    EXPECT_FALSE(engine.OpenBlobForRestore(2));
    EXPECT_TRUE(Logged("problem opening backup file (" + home.path() + "/moved/x_files2.kdb, "))
        << (CapturedLog().empty() ? "" : CapturedLog().back());
    engine.SetCatalogPath(home / "moved/x_index.kdb");
    EXPECT_FALSE(engine.OpenBlobForRestore(1));
    EXPECT_TRUE(Logged("Odd blob file name (" + home.path() + "/moved/x_index.kdb)"));
}

// A table that is not laid out as a catalog is never written into.
TEST_F(EngineRun, ATableThatIsNoCatalogIsRefusedUntouched) {
    const std::string directory = home / "bk";
    MakeDirectories(directory);
    const std::string path = directory + "/Daily_catalog.kdb";
    {
        CMyDB other;
        ASSERT_TRUE(other.CreateField("Name", DBTYPE_CHAR, 40));
        ASSERT_TRUE(other.CreateKey("Key", KEY_UNIQUE, 0, KEY_CASE_SENSITIVE, 0, -1));
        ASSERT_TRUE(other.CreateDB(path.c_str(), "someone else's table"));
    }
    const std::string before = testing_support::ReadFile(path);
    RunInto(directory);
    EXPECT_TRUE(Logged("problem opening catalog file (" + directory +
                       "/Daily_catalog.kdb, the table is not a catalog)"))
        << (CapturedLog().empty() ? "" : CapturedLog().back());
    EXPECT_FALSE(Logged("Job 'Daily' starting"));
    EXPECT_EQ(testing_support::ReadFile(path), before);
}
