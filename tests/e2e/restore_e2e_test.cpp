// A real tree backed up by the real executable, then restored by the engine
// into a fresh directory and compared byte for byte and time for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include "engine/backup_engine.h"
#include "platform/file_system.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// "C:\a\b" for the native "/a/b".
std::string StoredFromNative(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

std::string NoiseBytes(size_t count) {
    std::string out(count, '\0');
    unsigned value = 12345;
    for (char& c : out) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return out;
}

// The sample tree: nested directories, an empty file, a file whose pieces
// expand past 32768 bytes, incompressible bytes, an extension stored as it
// is, and names with blanks and colons.
void MakeSourceTree(const std::string& root) {
    testing_support::MakeDirectories(root + "/docs/deep/deeper");
    WriteFile(root + "/empty.txt", "");
    WriteFile(root + "/docs/report.txt", std::string(300000, 'r') + "end");
    WriteFile(root + "/docs/deep/noise.bin", NoiseBytes(150000));
    WriteFile(root + "/docs/deep/deeper/archive.zip", NoiseBytes(40000) + "zip");
    WriteFile(root + "/12:30 notes.txt", "meeting at half past twelve");
    WriteFile(root + "/Mixed Case.TXT", "mixed");
}

// The regular files below `root`, relative to it.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

platform::FileTime ModifiedTime(const std::string& path) {
    platform::FileInfo info;
    EXPECT_EQ(platform::GetFileInfo(path, info), 0) << path;
    return info.lastWriteTime;
}

// A job of the real keldra binary backing up `source` into `backups`, and an
// engine restoring from that set.
class RestoreEndToEnd : public ::testing::Test {
protected:
    RestoreEndToEnd() {
        // Three hours east of UTC, so that local cut-offs differ from UTC.
        setenv("TZ", "XYZ-3", 1);
        tzset();
        // The settings file of the keldra binary, not of this test program.
        WriteFile(home.path() + "/keldra.ini",
                  "[Jobs]\n1=Sample\n[Job1]\nDirectory=" + backups.path() +
                      "\n[Drives]\n1=C:\n[Job1Selections]\n1=1," +
                      StoredFromNative(source.path()).substr(3) +
                      "\n[Job1Schedule]\nFullType=0\nFullDays=1\nMakeBackupOfLastFull=0\n");
    }
    ~RestoreEndToEnd() override {
        unsetenv("TZ");
        tzset();
    }

    void BackUp() {
        const auto run = RunProcess({testing_support::KeldraBinary(), "-J", "1"},
                                    {{"KELDRA_HOME", home.path()},
                                     {"XDG_CONFIG_HOME", home.path() + "/config"},
                                     {"DISPLAY", ""},
                                     {"KELDRA_SCHEDULER", "dir:" + home.TaskDirectory()}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(fs::exists(Catalog())) << ReadFile(home.path() + "/Keldra.log");
    }
    std::string Catalog() const { return backups / "Sample_catalog.kdb"; }

    // Restores the whole source as of `cutOff` into `restored`, overwriting.
    void RestoreAsOf(const platform::SystemTime& cutOff) {
        engine.SetCatalogPath(Catalog());
        engine.SetRestoreParameters(false, true, restored.path(), cutOff);
        engine.RestoreSelections().Clear();
        engine.RestoreSelections().Add(StoredFromNative(source.path()) + "\\");
        ASSERT_TRUE(engine.RestoreRun());
    }
    // Where a source file comes back: stored paths keep their directories
    // below the drive root.
    std::string Restored(const std::string& file) const {
        return restored.path() + "/" + source.path().substr(1) + "/" + file;
    }

    config_testing::ProgramHome home;
    TempDir source, backups, restored;
    BackupEngine engine{config_testing::CaptureLog};
};

}  // namespace

TEST_F(RestoreEndToEnd, ABackedUpTreeComesBackWholeInAFreshDirectory) {
    MakeSourceTree(source.path());
    BackUp();
    RestoreAsOf(platform::GetLocalTime());

    const std::vector<std::string> files = FilesBelow(source.path());
    ASSERT_EQ(FilesBelow(Restored("")), files);
    for (const std::string& file : files) {
        EXPECT_TRUE(ReadFile(Restored(file)) == ReadFile(source.path() + "/" + file)) << file;
        EXPECT_EQ(ModifiedTime(Restored(file)), ModifiedTime(source.path() + "/" + file)) << file;
    }
    EXPECT_EQ(engine.LastRestoreCounts().restored, static_cast<int>(files.size()));
    EXPECT_EQ(engine.LastRestoreCounts().failed, 0);
}

TEST_F(RestoreEndToEnd, ACutOffBringsBackTheStateOfThatDay) {
    // 1 March 12:00 UTC, then 5 March 12:00 UTC.
    const auto march = [](int day) {
        const std::chrono::sys_seconds noon{std::chrono::sys_days{std::chrono::year{2026} / 3 / day} +
                                            std::chrono::hours{12}};
        return fs::file_time_type::clock::from_sys(noon);
    };
    const std::string file = source / "plan.txt";
    WriteFile(file, "first plan");
    fs::last_write_time(file, march(1));
    BackUp();
    WriteFile(file, "second plan, longer");
    fs::last_write_time(file, march(5));
    BackUp();

    const auto local = [](int day, int hour) {
        platform::SystemTime t;
        t.year = 2026;
        t.month = 3;
        t.day = static_cast<uint16_t>(day);
        t.hour = static_cast<uint16_t>(hour);
        return t;
    };
    const struct {
        platform::SystemTime cutOff;
        const char* contents;
    } cases[] = {{local(3, 0), "first plan"},
                 {local(5, 15), "second plan, longer"},  // 12:00 UTC is 15:00 here
                 {local(5, 14), "first plan"}};
    for (const auto& c : cases) {
        RestoreAsOf(c.cutOff);
        EXPECT_EQ(ReadFile(Restored("plan.txt")), c.contents) << c.cutOff.day << " " << c.cutOff.hour;
    }
}
