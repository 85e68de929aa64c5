// Crash safety of a backup set, with the real executable on a real tree: a
// second run is killed (SIGKILL) or runs out of disk (ENOSPC) at a chosen
// write of a table file or journal. Afterwards the set must pass the
// consistency check, the first run's files must restore bit-exact, and the
// next run must complete and store the rest.
//
// The write numbers are drawn from a seeded generator, one in each equal
// stretch of the run, so the points spread over the whole run and repeat
// from run to run. KELDRA_CRASH_POINTS sets how many kill points (the full
// disk gets a third as many, at least two), KELDRA_CRASH_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "engine/backup_engine.h"
#include "engine/set/backup_set_check.h"
#include "tests/e2e/interrupted_run_fixture.h"

namespace fs = std::filesystem;

using namespace testing_support;

namespace {

#ifdef KELDRA_CRASH_LONG
constexpr int kDefaultPoints = 60;
#else
constexpr int kDefaultPoints = 5;
#endif

class CrashTest : public testing_support::InterruptedRunTest {
protected:
    void SetUp() override {
        WriteSettings({SelectionOf(source)});
        // The first run's tree: small and large files, an empty one, one
        // stored uncompressed, over nested directories.
        for (int i = 0; i < 220; ++i) {
            const std::string name = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                                     std::to_string(i) + (i % 29 == 0 ? ".zip" : ".txt");
            first_[name] = i % 37 == 0 ? Noise(40000 + 1000 * static_cast<size_t>(i), static_cast<unsigned>(i))
                                       : std::string(static_cast<size_t>(i * 13 % 3000), 'a' + i % 26) + Noise(64, i);
        }
        first_["empty.txt"] = "";
        Write(first_, kFirstTimes);
        ASSERT_TRUE(Run().Has("Job 'Daily' finished"));
        CopyDirectory(backup, saved_.path());
        // The second run's tree: a third of the files changed, as many new.
        second_ = first_;
        for (int i = 0; i < 220; i += 3) second_["d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                                                 std::to_string(i) + (i % 29 == 0 ? ".zip" : ".txt")] += "changed";
        for (int i = 0; i < 220; ++i)
            second_["new/n" + std::to_string(i % 5) + "/g" + std::to_string(i)] =
                i % 50 == 0 ? Noise(70000, static_cast<unsigned>(i) + 99) : std::string(200 + i, 'z');
        Write(second_, kSecondTimes);
    }

    // The backup directory as the first run left it.
    void BackToTheFirstRun() { CopyDirectory(saved_.path(), backup); }

    JobRun RunWith(const char* hook, long long write) {
        runEnvironment = {{hook, std::to_string(write)}};
        JobRun run = Run();
        runEnvironment.clear();
        return run;
    }

    // The number of table and journal writes of the second run: a run is
    // killed exactly when the kill point is at or below it.
    long long WritesOfTheSecondRun() {
        long long low = 0, high = 1;
        const auto killedAt = [&](long long n) {
            BackToTheFirstRun();
            return RunWith("KELDRA_TEST_KILL_AT_WRITE", n).exitCode == kKilled;
        };
        while (killedAt(high)) {
            low = high;
            high *= 2;
        }
        while (high - low > 1) {
            const long long middle = (low + high) / 2;
            (killedAt(middle) ? low : high) = middle;
        }
        return low;
    }

    // `count` write numbers in 1..writes, one in each equal stretch, and the
    // last two: the run ends with a checkpoint of the blob file and then of
    // the catalog, and a stop between the two leaves blob rows that no
    // catalog row names.
    static std::vector<long long> Points(long long writes, int count, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<long long> points{writes - 1, writes};
        for (int i = 0; i < count; ++i) {
            const long long from = writes * i / count + 1, to = std::max(from, writes * (i + 1) / count);
            points.push_back(std::uniform_int_distribution<long long>(from, to)(random));
        }
        return points;
    }

    // Restores the whole source as of `cutOff` from `catalog` (the set's
    // own by default) and returns what came back.
    Tree Restore(const platform::SystemTime& cutOff, std::string catalog = "") {
        bool restored = false;
        Tree tree = RestoreTree(cutOff, catalog.empty() ? CatalogPath() : catalog, restored);
        EXPECT_TRUE(restored);
        return tree;
    }

    // What every stop must leave: a sound set holding the first run's files
    // as they were, only whole versions of the second run's, and a next run
    // that completes and stores the rest.
    void ExpectRecoverable(const std::string& point) {
        EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "") << point;
        EXPECT_EQ(Differences(Restore(FirstCutOff()), first_), "") << point;
        for (const auto& [name, contents] : Restore(platform::GetLocalTime())) {
            const bool whole = contents == second_[name] || (first_.count(name) && contents == first_[name]);
            EXPECT_TRUE(whole) << point << ": " << name << " is neither version";
        }
        const JobRun next = Run();
        EXPECT_TRUE(next.Has("Job 'Daily' finished")) << point << "\n" << next.Text();
        EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "") << point;
        EXPECT_EQ(Differences(Restore(platform::GetLocalTime()), second_), "") << point;
        EXPECT_EQ(Differences(Restore(FirstCutOff()), first_), "") << point;
    }

    Tree first_, second_;
    TempDir saved_;
};

// The long version's tests carry their own name, so that both can be listed.
#ifdef KELDRA_CRASH_LONG
class CrashLongTest : public CrashTest {};
#define CRASH_SUITE CrashLongTest
#else
#define CRASH_SUITE CrashTest
#endif

TEST_F(CRASH_SUITE, AKilledRunLeavesASetThatRestoresAndGoesOn) {
    // Appends reach the table in large writes, so a run of 440 files makes
    // a few dozen.
    const long long writes = WritesOfTheSecondRun();
    ASSERT_GT(writes, 20);
    const unsigned seed = static_cast<unsigned>(FromEnvironment("KELDRA_CRASH_SEED", 20261220));
    for (const long long point : Points(writes, FromEnvironment("KELDRA_CRASH_POINTS", kDefaultPoints), seed)) {
        BackToTheFirstRun();
        const std::string what = "killed at write " + std::to_string(point) + " of " + std::to_string(writes);
        ASSERT_EQ(RunWith("KELDRA_TEST_KILL_AT_WRITE", point).exitCode, kKilled) << what;
        ExpectRecoverable(what);
        if (HasFailure()) return;
    }
}

TEST_F(CRASH_SUITE, AFullDiskStopsTheRunWithASoundSet) {
    const long long writes = WritesOfTheSecondRun();
    const unsigned seed = static_cast<unsigned>(FromEnvironment("KELDRA_CRASH_SEED", 20261220)) + 1;
    const int count = std::max(2, FromEnvironment("KELDRA_CRASH_POINTS", kDefaultPoints) / 3);
    BackToTheFirstRun();
    const size_t firstRows = Set().size();
    for (const long long point : Points(writes, count, seed)) {
        BackToTheFirstRun();
        const std::string what = "disk full from write " + std::to_string(point) + " of " + std::to_string(writes);
        const JobRun run = RunWith("KELDRA_TEST_ENOSPC_AT_WRITE", point);
        EXPECT_EQ(run.exitCode, 1) << what;
        EXPECT_TRUE(run.HasPrefix("The disk of the backup set is full")) << what << "\n" << run.Text();
        EXPECT_TRUE(run.Has("Job 'Daily' stopped")) << what << "\n" << run.Text();
        // The summary counts only the files the set kept.
        std::string summary;
        for (const std::string& message : run.messages)
            if (message.find(" Files, ") != std::string::npos) summary = message;
        EXPECT_EQ(summary.rfind(std::to_string(Set().size() - firstRows) + " Files, ", 0), 0u)
            << what << "\n" << run.Text();
        ExpectRecoverable(what);
        if (HasFailure()) return;
    }
}

#ifndef KELDRA_CRASH_LONG
// A full run that keeps a copy of the last set moves a killed run's tables
// with their journals: the copy reads as its last checkpoint, and the new
// set starts clean.
TEST_F(CrashTest, RotationMovesATableWithItsJournal) {
    const long long writes = WritesOfTheSecondRun();
    BackToTheFirstRun();
    ASSERT_EQ(RunWith("KELDRA_TEST_KILL_AT_WRITE", writes / 2).exitCode, kKilled);
    ASSERT_TRUE(fs::exists(CatalogPath() + "-journal"));
    WriteSettings({SelectionOf(source)},
                  "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=1\n");
    const JobRun full = Run();
    ASSERT_TRUE(full.Has("Job 'Daily' finished")) << full.Text();

    const std::string copy = backup + "/backup/Daily_catalog.kdb";
    EXPECT_TRUE(fs::exists(copy + "-journal"));
    EXPECT_EQ(JoinedLines(CheckBackupSet(copy)), "");
    EXPECT_EQ(Differences(Restore(FirstCutOff(), copy), first_), "");
    EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "");
    EXPECT_EQ(Differences(Restore(platform::GetLocalTime()), second_), "");
    for (const auto& entry : fs::directory_iterator(backup))
        EXPECT_EQ(entry.path().string().find("-journal"), std::string::npos) << entry.path();
}

#endif

}  // namespace

namespace {

#ifndef KELDRA_CRASH_LONG
// A run that stores a file in several parts, across blob files, killed at
// writes spread over the whole run: the set checks sound, the file is either
// whole or not there (no part is taken for it), and the next run stores it.
class ChainCrashTest : public testing_support::BackupJobTest {
protected:
    JobRun RunKilledAt(long long write) {
        runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "20000"}};
        if (write > 0) runEnvironment["KELDRA_TEST_KILL_AT_WRITE"] = std::to_string(write);
        return Run();
    }
    void FreshSet() {
        fs::remove_all(backup);
        fs::create_directories(backup);
    }
};

TEST_F(ChainCrashTest, AKillInsideAMultiPartFileLeavesNoPartAReaderTakes) {
    for (const char* part : {"/a", "/m", "/z"}) fs::create_directories(source + part);
    WriteFile(source + "/a/small", "small");
    const std::string noise = Noise(120000, 3);
    WriteFile(source + "/m/noise.zip", noise);
    WriteFile(source + "/z/after", "after");
    WriteSettings({SelectionOf(source)});
    // The run's number of writes: it is killed exactly at the points up to it.
    const auto killedAt = [&](long long n) {
        FreshSet();
        return RunKilledAt(n).exitCode == kKilled;
    };
    long long low = 0, high = 1;
    for (; killedAt(high); high *= 2) low = high;
    while (high - low > 1) {
        const long long middle = (low + high) / 2;
        (killedAt(middle) ? low : high) = middle;
    }
    const long long writes = low + 1;
    ASSERT_GT(writes, 20);
    const std::string stored = testing_support::BackupJobTest::Stored(source + "/m/noise.zip");
    for (long long point = 1; point < writes; point += std::max(1LL, writes / 12)) {
        const std::string what = "killed at write " + std::to_string(point) + " of " + std::to_string(writes);
        FreshSet();
        ASSERT_EQ(RunKilledAt(point).exitCode, kKilled) << what;
        if (fs::exists(CatalogPath())) {
            EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "") << what;
            for (const auto& version : testing_support::VersionsOf(Set(), stored))
                EXPECT_EQ(version.contents, noise) << what << ": a part taken for the file";
        }
        const JobRun next = RunKilledAt(0);
        EXPECT_TRUE(next.Has("Job 'Daily' finished")) << what << "\n" << next.Text();
        EXPECT_EQ(JoinedLines(CheckBackupSet(CatalogPath())), "") << what;
        const auto versions = testing_support::VersionsOf(Set(), stored);
        ASSERT_EQ(versions.size(), 1u) << what;
        EXPECT_EQ(versions[0].contents, noise) << what;
        EXPECT_GT(versions[0].parts, 5) << what;
        testing_support::ExpectNewVersionsMatchFiles(Set(), 0);
        if (HasFailure()) return;
    }
}
#endif

}  // namespace
