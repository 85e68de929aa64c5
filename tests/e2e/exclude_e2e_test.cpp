// What a job leaves out by its exclude rules, its cache-directory and size
// options: never stored, the directories logged once, nothing below them
// looked at, and the files counted in the status file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "engine/backup/run_status.h"
#include "platform/ini_file.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

class ExcludeTest : public BackupJobTest,
                    public ::testing::WithParamInterface<int> {  // threads
protected:
    void SetUp() override {
        for (const char* directory : {"/app/node_modules/lib", "/.cache/browser", "/notacache"})
            MakeDirectories(source + directory);
        WriteFile(source + "/keep.txt", "kept");
        WriteFile(source + "/scratch.tmp", "left out");
        WriteFile(source + "/app/main.c", "int main;");
        WriteFile(source + "/app/node_modules/lib/index.js", "module");
        WriteFile(source + "/.cache/browser/CACHEDIR.TAG",
                  "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n");
        WriteFile(source + "/.cache/browser/blob", "cached");
        WriteFile(source + "/notacache/CACHEDIR.TAG", "Signature: 0000\n");
        WriteFile(source + "/notacache/data", "data");
        WriteFile(source + "/big.img", std::string(2 << 20, 'b'));
        // Below an excluded directory nothing is read: not even this one.
        MakeDirectories(source + "/app/node_modules/locked");
        chmod((source + "/app/node_modules/locked").c_str(), 0);
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation,
                      "[Options]\nThreads=" + std::to_string(GetParam()) + "\n");
        const std::string ini = home / "keldra.ini";
        for (const auto& [key, value] : {std::pair{"Exclude1", "node_modules/"}, {"Exclude2", "*.tmp"},
                                         {"SkipCacheDirectories", "1"}, {"SkipLargerThanMB", "1"}})
            ASSERT_TRUE(platform::WriteProfileString(ini, "Job1", key, value));
    }
    void TearDown() override { chmod((source + "/app/node_modules/locked").c_str(), 0755); }
};

TEST_P(ExcludeTest, RulesCacheDirectoriesAndLargeFilesAreLeftOut) {
    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    std::vector<std::string> stored;
    for (const StoredVersion& version : Set()) stored.push_back(version.row.file);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{Stored(source + "/app/main.c"), Stored(source + "/keep.txt"),
                                                Stored(source + "/notacache/CACHEDIR.TAG"),
                                                Stored(source + "/notacache/data")}))
        << run.Text();
    EXPECT_TRUE(run.Has("Excluded by rule 'node_modules/': " + source + "/app/node_modules")) << run.Text();
    EXPECT_TRUE(run.Has("Excluded as a cache directory (CACHEDIR.TAG): " + source + "/.cache/browser"))
        << run.Text();
    EXPECT_TRUE(run.Has("Excluded as larger than 1 MB: " + source + "/big.img")) << run.Text();
    for (const std::string& line : run.messages) {
        EXPECT_EQ(line.find("scratch.tmp"), std::string::npos) << "no line for each file: " << line;
        EXPECT_EQ(line.find("locked"), std::string::npos) << "nothing below an excluded directory: " << line;
    }
    RunStatus status;
    ASSERT_TRUE(ParseRunStatus(ReadFile(backup + "/Daily.status"), status));
    EXPECT_EQ(status.filesExcluded, 2u);  // scratch.tmp and big.img
    EXPECT_EQ(status.bytesExcluded, 8u + (2u << 20));
}

INSTANTIATE_TEST_SUITE_P(Threads, ExcludeTest, ::testing::Values(1, 4));

}  // namespace
