// The real binaries under `ulimit -n` and `ulimit -v`: a backup or a restore
// that runs out of file handles or memory ends with a log line and exit
// status 1, or succeeds with every file; never exit 0 with files missing,
// never an abort.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tests/e2e/backup_job_fixture.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr int kFiles = 3 * 40 + 1;

// The shell sets the limit, then becomes the program.
const char* const kLimited = "ulimit -$0 $1 && shift && exec \"$@\"";

// The loader itself may need more address space than a step gives.
bool LoaderFailed(const ProcessResult& result) {
    return result.exitCode == 127 && result.err.find("error while loading shared libraries") != std::string::npos;
}

class ResourceLimitsTest : public BackupJobTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' runtime needs memory and descriptors of its own:
        // under these limits it fails before the program does.
        GTEST_SKIP() << "not under the sanitizers";
#endif
    }
    ResourceLimitsTest() {
        for (int d = 0; d < 3; ++d) {
            MakeDirectories(source + "/d" + std::to_string(d));
            for (int i = 0; i < 40; ++i)
                WriteFile(source + "/d" + std::to_string(d) + "/f" + std::to_string(i),
                          NoiseBytes(100 + 1500 * static_cast<size_t>(i), static_cast<unsigned>(d * 100 + i)));
        }
        // Compressed in blocks on the workers.
        WriteFile(source + "/large", NoiseBytes(1500000, 9));
        // Threads fixed, so that what a step allows is the same on any machine.
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=4\n");
    }

    // `command` under `ulimit -<kind> <value>` in this test's program directory.
    ProcessResult Limited(const std::string& kind, long value, std::vector<std::string> command) const {
        std::vector<std::string> args = {"-c", kLimited, kind, std::to_string(value)};
        args.insert(args.end(), command.begin(), command.end());
        return RunInHome("/bin/sh", args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    }

    std::string RunLog() {
        const std::string log = LogText();
        std::string lines = log.substr(std::min(logSeen_, log.size()));
        logSeen_ = log.size();
        return lines;
    }

    // One backup step into an empty set; whether it stopped (honestly).
    bool BackupStep(const std::string& kind, long value) {
        fs::remove_all(backup);
        MakeDirectories(backup);
        const ProcessResult run = Limited(kind, value, {KeldraBinary(), "-J", "1"});
        if (LoaderFailed(run)) return false;
        const std::string log = RunLog();
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.err << log;
        if (run.exitCode == 0) {
            EXPECT_NE(log.find("Job 'Daily' finished"), std::string::npos) << log;
            const std::vector<StoredVersion> set = Set();
            EXPECT_EQ(set.size(), static_cast<size_t>(kFiles)) << "exit 0 with files missing\n" << log;
            ExpectNewVersionsMatchFiles(set, 0);
            return false;
        }
        // The set could not be opened, or the run stopped and says why: in
        // the log, or where the log had no file handle left, on standard error.
        const std::string text = log + run.err;
        const bool said = text.find("Job 'Daily' stopped: ") != std::string::npos ||
                          text.find("problem opening catalog file") != std::string::npos ||
                          text.find("Problem opening files file") != std::string::npos ||
                          text.find("Problem opening lock file") != std::string::npos;
        EXPECT_TRUE(said) << "exit 1 without a line\n" << log << run.err;
        // What it stored is a sound set the next run completes.
        if (FileExists(CatalogPath())) {
            const ProcessResult verify = RunInHome(KELDRA_TOOL_BINARY, {"verify", "--data", CatalogPath()});
            EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        }
        const JobRun next = Run();
        EXPECT_EQ(next.exitCode, 0) << next.Text();
        EXPECT_EQ(Set().size(), static_cast<size_t>(kFiles)) << next.Text();
        RunLog();
        return log.find("Job 'Daily' stopped: ") != std::string::npos;
    }

    // One restore step into an empty directory: every file it reports is
    // there and whole, and no other.
    void RestoreStep(const std::string& kind, long value) {
        const std::string target = home / "out";
        fs::remove_all(target);
        MakeDirectories(target);
        const ProcessResult run = Limited(
            kind, value, {KELDRA_TOOL_BINARY, "restore", CatalogPath(), "--to", target, Stored(source) + "\\"});
        if (LoaderFailed(run)) return;
        const std::string log = RunLog();
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.err << log;
        int restored = -1, skipped = -1, failed = -1;
        const bool counted = std::sscanf(run.out.c_str(), "%d restored, %d skipped, %d failed", &restored,
                                         &skipped, &failed) == 3;
        int present = 0;
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (!entry.is_regular_file()) continue;
            ++present;
            const std::string relative = entry.path().lexically_relative(target).string();
            // The target holds the whole stored path below it.
            const std::string original = "/" + relative;
            EXPECT_TRUE(FileExists(original) && ReadFile(entry.path()) == ReadFile(original))
                << relative << " is no whole file of the source";
        }
        if (run.exitCode == 0) {
            EXPECT_EQ(present, kFiles) << "exit 0 with files missing\n" << run.out << log;
            return;
        }
        EXPECT_FALSE(run.err.empty()) << log;
        // Out of handles before the first row, a restore reports nothing.
        if (counted) EXPECT_EQ(present, restored) << "files written but not reported\n" << run.out << log;
        else EXPECT_EQ(present, 0) << run.out << run.err;
    }

private:
    size_t logSeen_ = 0;
};

}  // namespace

TEST_F(ResourceLimitsTest, ABackupOutOfFileHandlesOrMemoryStopsWithALineOrStoresEverything) {
    int stopped = 0;
    for (long handles : {8, 10, 12, 14, 16, 24}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(handles));
        stopped += BackupStep("n", handles) ? 1 : 0;
    }
    // The sweep reaches a stop amid the files, not only at the set's opening.
    EXPECT_GT(stopped, 0);
    for (long kilobytes : {150000, 250000, 400000}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
        BackupStep("v", kilobytes);
    }
}

TEST_F(ResourceLimitsTest, ARestoreOutOfFileHandlesOrMemoryReportsEveryFileItWrote) {
    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    ASSERT_EQ(Set().size(), static_cast<size_t>(kFiles));
    RunLog();
    for (long handles : {8, 10, 12, 14, 16, 24}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(handles));
        RestoreStep("n", handles);
    }
    for (long kilobytes : {60000, 100000, 150000, 400000}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
        RestoreStep("v", kilobytes);
    }
}
