// What a job leaves out by its exclude rules, its cache-directory and size
// options: never stored, the directories logged once, nothing below them
// looked at, and the files counted in the status file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "engine/backup/run_status.h"
#include "platform/ini_file.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// Builds a source tree in SetUp, runs the real job or the tool's preview on it, and compares the
// set, the messages and the status file with what the rules should leave. The parameter is the
// number of threads, which SetUp writes to the settings, so the expectations must hold for one
// worker and for several; that is why stored paths are sorted before they are compared. The
// preview test depends on order: it has to run before the first backup, since it also checks that
// the backup directory is still empty. TearDown undoes the one permission change that could hinder
// removing the tree.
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
        // A cache directory is known by the tag's signature, not by the tag's name. This one is
        // left out, while notacache holds a file of the same name with another signature and must
        // be stored whole, tag included.
        WriteFile(source + "/.cache/browser/CACHEDIR.TAG",
                  "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n");
        WriteFile(source + "/.cache/browser/blob", "cached");
        WriteFile(source + "/notacache/CACHEDIR.TAG", "Signature: 0000\n");
        WriteFile(source + "/notacache/data", "data");
        // Two MiB against the limit of 1 MB set below, so this file alone goes over it.
        WriteFile(source + "/big.img", std::string(2 << 20, 'b'));
        // Below an excluded directory nothing is read: not even this one.
        MakeDirectories(source + "/app/node_modules/locked");
        // With mode 0 an ordinary user gets an error on listing this directory, so a walk that
        // went below node_modules would leave a message naming it. Root can list it regardless, so
        // under root this check says less.
        chmod((source + "/app/node_modules/locked").c_str(), 0);
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation,
                      "[Options]\nThreads=" + std::to_string(GetParam()) + "\n");
        const std::string ini = home / "keldra.ini";
        // The rules belong to the job's own section, so they are added once WriteSettings has made
        // the ini file. Each option takes out a different part of the tree: a directory, a file by
        // its name, a directory by its content and a file by its size.
        for (const auto& [key, value] : {std::pair{"Exclude1", "node_modules/"}, {"Exclude2", "*.tmp"},
                                         {"SkipCacheDirectories", "1"}, {"SkipLargerThanMB", "1"}})
            ASSERT_TRUE(platform::WriteProfileString(ini, "Job1", key, value));
    }
    // Without its permissions back, the directory could not be listed by an ordinary user who
    // clears the tree away.
    void TearDown() override { chmod((source + "/app/node_modules/locked").c_str(), 0755); }
};

TEST_P(ExcludeTest, RulesCacheDirectoriesAndLargeFilesAreLeftOut) {
    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    std::vector<std::string> stored;
    for (const StoredVersion& version : Set()) stored.push_back(version.row.file);
    std::sort(stored.begin(), stored.end());
    // The order is that of bytes: CACHEDIR.TAG comes before data because capitals sort first.
    EXPECT_EQ(stored, (std::vector<std::string>{Stored(source + "/app/main.c"), Stored(source + "/keep.txt"),
                                                Stored(source + "/notacache/CACHEDIR.TAG"),
                                                Stored(source + "/notacache/data")}))
        << run.Text();
    EXPECT_TRUE(run.Has("Excluded by rule 'node_modules/': " + source + "/app/node_modules")) << run.Text();
    EXPECT_TRUE(run.Has("Excluded as a cache directory (CACHEDIR.TAG): " + source + "/.cache/browser"))
        << run.Text();
    EXPECT_TRUE(run.Has("Excluded as larger than 1 MB: " + source + "/big.img")) << run.Text();
    // Excluded directories and large files are logged by name, but a file left out by a pattern is
    // only counted. A tree full of *.tmp files thus does not flood the log.
    for (const std::string& line : run.messages) {
        EXPECT_EQ(line.find("scratch.tmp"), std::string::npos) << "no line for each file: " << line;
        EXPECT_EQ(line.find("locked"), std::string::npos) << "nothing below an excluded directory: " << line;
    }
    RunStatus status;
    ASSERT_TRUE(ParseRunStatus(ReadFile(backup + "/Daily.status"), status));
    EXPECT_EQ(status.filesExcluded, 2u);  // scratch.tmp and big.img
    // scratch.tmp holds 8 bytes and big.img 2097152, together 2097160. What lies below
    // node_modules and .cache/browser is not in either figure, because the walk never gets to see
    // it.
    EXPECT_EQ(status.bytesExcluded, 8u + (2u << 20));
}

// The preview walks as the run does: what it takes is what the first run
// then stores, file for file and byte for byte, and it writes nothing.
TEST_P(ExcludeTest, PreviewEqualsWhatTheNextRunStores) {
    const ProcessResult preview = RunInHome(KELDRA_TOOL_BINARY, {"preview", "Daily", "--files", "--stored"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_EQ(preview.err, "") << "nothing below an excluded directory is listed";
    EXPECT_TRUE(!std::filesystem::exists(backup) || std::filesystem::is_empty(backup)) << "a preview makes no set, lock or status file";
    std::vector<std::string> taken, leftOut;
    std::string totals;
    for (size_t start = 0; start < preview.out.size();) {
        const size_t end = preview.out.find('\n', start);
        const std::string line = preview.out.substr(start, end - start);
        start = end + 1;
        // The output is sorted into three kinds by the start of the line. A line with neither
        // prefix counts as the path of a file taken, so an unexpected message would show up as a
        // difference from the stored paths.
        if (line.rfind("Excluded ", 0) == 0) leftOut.push_back(line);
        else if (line.rfind("Backed up: ", 0) == 0 || line.rfind("Left out: ", 0) == 0) totals += line + "\n";
        else taken.push_back(line);
    }
    std::sort(leftOut.begin(), leftOut.end());  // in walk order, which is the listings' order
    EXPECT_EQ(leftOut, (std::vector<std::string>{
                           "Excluded as a cache directory (CACHEDIR.TAG): " + source + "/.cache/browser",
                           "Excluded as larger than 1 MB: " + source + "/big.img",
                           "Excluded by rule 'node_modules/': " + source + "/app/node_modules"}));

    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    std::vector<std::string> stored;
    uint64_t bytes = 0;
    // This is the first run, so the set has one version of each file and the sum of the sizes can
    // be held against the preview's total.
    for (const StoredVersion& version : Set()) {
        stored.push_back(version.row.file);
        bytes += version.row.fileSize;
    }
    std::sort(stored.begin(), stored.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, stored);
    // .cache, app and notacache: the directory rows the run made below the selection.
    EXPECT_EQ(totals, "Backed up: " + std::to_string(stored.size()) + " files, " + std::to_string(bytes) +
                          " bytes, " + std::to_string(AllRows().size() - stored.size()) + " directories\n"
                          "Left out: 2 files, " + std::to_string(8u + (2u << 20)) + " bytes, 2 directories\n");
}

// Uses the plain fixture, since neither the tree nor the number of threads matters when the job is
// not found. The tool has to fail with exit code 2 and name the job it was asked for.
TEST_F(BackupJobTest, PreviewOfAJobThatIsNotThereFails) {
    WriteSettings({SelectionOf(source)});
    const ProcessResult preview = RunInHome(KELDRA_TOOL_BINARY, {"preview", "7"});
    EXPECT_EQ(preview.exitCode, 2);
    EXPECT_NE(preview.err.find("there is no job 7"), std::string::npos) << preview.err;
}

INSTANTIATE_TEST_SUITE_P(Threads, ExcludeTest, ::testing::Values(1, 4));

}  // namespace
