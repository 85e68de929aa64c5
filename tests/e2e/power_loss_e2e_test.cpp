// Power loss under a backup set, with the real executable on a real tree and
// the simulated disk of platform/power_cut.h: a run loses power at a chosen
// event (a write, sync or name change in the backup directory), and the disk
// keeps what a disk could (synced bytes; of the rest any subset, in any
// order, writes torn at sector boundaries). Afterwards, at every point:
//
//  - what the last checkpoint before the cut stored restores byte for byte,
//    and versions after it are whole or missing, never mixed;
//  - the next run finishes (no "damaged" stop, exit 0) and stores the rest;
//  - the set checks sound, its stored data included (verify --data).
//
// The points: an even sweep over each run's events plus random ones, whose
// seed is printed. KELDRA_POWER_POINTS sets the points per run, and
// KELDRA_POWER_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/backup_engine.h"
#include "engine/set/backup_set_check.h"
#include "frame/log.h"
#include "recordstore/table_check.h"
#include "tests/e2e/interrupted_run_fixture.h"

namespace fs = std::filesystem;

using namespace testing_support;

namespace {

#ifdef KELDRA_POWER_LONG
constexpr int kDefaultPoints = 130;
#else
constexpr int kDefaultPoints = 8;
#endif

const char* const kRotation =
    "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=1\n";

// One kind of run that loses power: where it starts and how it runs.
struct Scenario {
    const char* what;
    bool fromFirstRun;       // starts on the first run's set (else on an empty directory)
    const char* schedule;    // the job's schedule
    const char* blobRowLimit;  // a small limit starts new blob files often
    // Files of several blocks, which reach the blob file on a thread of its
    // own while the run goes on.
    bool largeFiles = false;
};

class PowerLossTest : public testing_support::InterruptedRunTest {
protected:
    void SetUp() override {
        for (int i = 0; i < 90; ++i) {
            const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + (i % 17 == 0 ? ".zip" : ".txt");
            first_[name] = i % 23 == 0 ? Noise(30000 + 1000 * static_cast<size_t>(i), static_cast<unsigned>(i))
                                       : std::string(static_cast<size_t>(i * 37 % 2500), 'a' + i % 26) + Noise(48, i);
        }
        first_["empty.txt"] = "";
        second_ = first_;
        for (int i = 0; i < 90; i += 3)
            second_["d" + std::to_string(i % 5) + "/f" + std::to_string(i) + (i % 17 == 0 ? ".zip" : ".txt")] += "changed";
        for (int i = 0; i < 90; ++i)
            second_["new/g" + std::to_string(i)] = i % 30 == 0 ? Noise(50000, static_cast<unsigned>(i) + 7)
                                                               : std::string(150 + i, 'z');
    }

    // The backup directory and the source as the scenario starts.
    void Prepare(const Scenario& scenario) {
        if (scenario.largeFiles) {
            // Stored blocks, and compressed ones after them.
            for (Tree* tree : {&first_, &second_}) {
                (*tree)["big/clip.mp4"] = Noise((3 << 20) + 12345, 5);
                (*tree)["big/mixed.bin"] = Noise(1 << 20, 6) + std::string(2 << 20, 'm') + Noise(100000, 7);
            }
            second_["big/late.mp4"] = Noise((2 << 20) + 777, 8);
        }
        WriteSettings({SelectionOf(source)});
        fs::remove_all(source);
        fs::create_directories(source);
        fs::remove_all(backup);
        fs::create_directories(backup);
        Write(first_, kFirstTimes);
        if (scenario.fromFirstRun) {
            ASSERT_TRUE(Run().Has("Job 'Daily' finished"));
            Write(second_, kSecondTimes);
        }
        WriteSettings({SelectionOf(source)}, scenario.schedule);
        CopyDirectory(backup, saved_.path());
        stored_ = scenario.fromFirstRun ? first_ : Tree{};
        current_ = scenario.fromFirstRun ? second_ : first_;
    }

    JobRun RunWith(const Scenario& scenario, const std::map<std::string, std::string>& power) {
        runEnvironment = power;
        // Several checkpoints a run: cuts fall before, between and after them.
        runEnvironment["KELDRA_TEST_CHECKPOINT_FILES"] = "25";
        // The same events however slowly the run goes (see ASlowRunMakesTheSameEvents).
        runEnvironment["KELDRA_TEST_STATUS_AT_ENDS"] = "1";
        if (scenario.blobRowLimit) runEnvironment["KELDRA_TEST_BLOB_ROW_LIMIT"] = scenario.blobRowLimit;
        JobRun run = Run();
        runEnvironment.clear();
        return run;
    }

    // The events of the run in the backup directory; `more` adds to its environment.
    long long EventsOf(const Scenario& scenario, std::map<std::string, std::string> more = {}) {
        CopyDirectory(saved_.path(), backup);
        const std::string count = home / "events";
        more["KELDRA_TEST_POWER_SCOPE"] = backup;
        more["KELDRA_TEST_POWER_COUNT"] = count;
        const JobRun run = RunWith(scenario, more);
        EXPECT_TRUE(run.Has("Job 'Daily' finished")) << run.Text();
        return std::atoll(ReadFile(count).c_str());
    }

    Tree Restore(const platform::SystemTime& cutOff, const std::string& catalog) {
        bool restored = false;  // a set may lack a version after a cut: its files say so
        return RestoreTree(cutOff, catalog, restored);
    }

    // Every version the set (and a rotation's copy of it) holds whole.
    std::set<std::string> Versions() {
        std::set<std::string> versions;
        for (const std::string& catalog : {CatalogPath(), backup + "/backup/Daily_catalog.kdb"}) {
            if (!fs::exists(catalog)) continue;
            for (const StoredVersion& version : ReadBackupSet(catalog))
                if (version.problem.empty())
                    versions.insert(version.file + " (RecId " + std::to_string(version.row.recId) + ", CRC " +
                                    std::to_string(version.contentsCrc) + ")");
        }
        return versions;
    }

    std::string SetProblems(const std::string& catalog) {
        std::string problems = JoinedLines(CheckBackupSet(catalog));
        const DataCheckResult data = CheckBackupSetData(catalog, nullptr);
        return problems + JoinedLines(data.problems);
    }

    static std::string Lost(const std::set<std::string>& versions, const std::set<std::string>& now) {
        std::string lost;
        for (const std::string& version : versions)
            if (!now.count(version)) lost += version + "\n";
        return lost;
    }

    // What the cut left, then the next run. `checkpointed`: the versions of
    // the checkpoints that finished before the cut.
    void ExpectRecovered(const Scenario& scenario, const std::set<std::string>& checkpointed, const std::string& point) {
        const bool rotated = scenario.schedule == kRotation;
        const std::string copy = backup + "/backup/Daily_catalog.kdb";
        // A rotation the cut stopped is finished by the next run; until then
        // the moved set is split between the two directories.
        if (!rotated) {
            EXPECT_EQ(Lost(checkpointed, Versions()), "") << point;
            if (fs::exists(CatalogPath()))
                for (const auto& [name, contents] : Restore(platform::GetLocalTime(), CatalogPath())) {
                    const bool whole = contents == current_[name] || (stored_.count(name) && contents == stored_[name]);
                    EXPECT_TRUE(whole) << point << ": " << name << " is neither version";
                }
        }
        // The next night's run (an incremental one after a rotating full).
        if (rotated) WriteSettings({SelectionOf(source)});
        const JobRun next = RunWith(scenario, {});
        if (rotated) WriteSettings({SelectionOf(source)}, scenario.schedule);
        EXPECT_EQ(next.exitCode, 0) << point << "\n" << next.Text();
        EXPECT_TRUE(next.Has("Job 'Daily' finished")) << point << "\n" << next.Text();
        EXPECT_EQ(next.Text().find("damaged"), std::string::npos) << point << "\n" << next.Text();
        EXPECT_EQ(Lost(checkpointed, Versions()), "") << point << " (after the next run)";
        EXPECT_EQ(SetProblems(CatalogPath()), "") << point;
        if (fs::exists(copy)) {
            EXPECT_EQ(SetProblems(copy), "") << point;
        }
        EXPECT_EQ(Differences(Restore(platform::GetLocalTime(), CatalogPath()), current_), "") << point;
        if (!stored_.empty()) {
            // The first run's versions: in the set, or in the copy a rotation made.
            std::string lost = Differences(Restore(FirstCutOff(), CatalogPath()), stored_);
            if (rotated && !lost.empty()) lost = Differences(Restore(FirstCutOff(), copy), stored_);
            EXPECT_EQ(lost, "") << point;
        }
    }

    // Cuts the power of the scenario's run at a sweep of points and random ones.
    void Sweep(const Scenario& scenario) {
        Prepare(scenario);
        if (HasFatalFailure()) return;
        const long long events = EventsOf(scenario);
        ASSERT_GT(events, 10) << scenario.what;
        const int count = FromEnvironment("KELDRA_POWER_POINTS", kDefaultPoints);
        const unsigned seed = static_cast<unsigned>(FromEnvironment("KELDRA_POWER_SEED", 20261221));
        std::fprintf(stderr, "%s: %lld events, %d points, seed %u\n", scenario.what, events, 2 * count, seed);
        std::mt19937 random(seed);
        std::vector<long long> points;
        for (int i = 0; i < count; ++i) points.push_back(1 + events * i / count);
        for (int i = 0; i < count; ++i) points.push_back(std::uniform_int_distribution<long long>(1, events)(random));
        size_t killed = 0;
        for (size_t n = 0; n < points.size(); ++n) {
            const long long point = points[n];
            const unsigned cutSeed = seed + static_cast<unsigned>(n);
            // Half the points lose most unsynced writes, the others keep most.
            const std::string keep = n % 2 == 0 ? "50" : "90";
            const std::string what = std::string(scenario.what) + ": power cut at event " + std::to_string(point) +
                                     " of " + std::to_string(events) + ", seed " + std::to_string(cutSeed) +
                                     ", keep " + keep + "%";
            // What the checkpoints finished before the cut stored: a kill a
            // little earlier (the disk keeping everything) returns to them.
            CopyDirectory(saved_.path(), backup);
            RunWith(scenario, {{"KELDRA_TEST_POWER_SCOPE", backup},
                               {"KELDRA_TEST_POWER_CUT_AT", std::to_string(std::max(1LL, point - 2))},
                               {"KELDRA_TEST_POWER_KEEP", "100"}});
            const std::set<std::string> checkpointed = Versions();
            CopyDirectory(saved_.path(), backup);
            const JobRun cut = RunWith(scenario, {{"KELDRA_TEST_POWER_SCOPE", backup},
                                                  {"KELDRA_TEST_POWER_CUT_AT", std::to_string(point)},
                                                  {"KELDRA_TEST_POWER_SEED", std::to_string(cutSeed)},
                                                  {"KELDRA_TEST_POWER_KEEP", keep}});
            // A run may make a few events fewer than the counted one.
            killed += cut.exitCode == kKilled ? 1 : 0;
            if (cut.exitCode != kKilled) {
                EXPECT_TRUE(cut.Has("Job 'Daily' finished")) << what << "\n" << cut.Text();
            }
            ExpectRecovered(scenario, checkpointed, what);
            if (HasFailure()) return;
        }
        // The count of a run varies a little with its threads' timing, no more.
        EXPECT_GE(killed, points.size() * 3 / 4) << scenario.what;
    }

    Tree first_, second_, stored_, current_;
    TempDir saved_;
};

#ifdef KELDRA_POWER_LONG
class PowerLossLongTest : public PowerLossTest {};
#define POWER_SUITE PowerLossLongTest
#else
#define POWER_SUITE PowerLossTest
#endif

TEST_F(POWER_SUITE, AFirstRun) { Sweep({"first run", false, testing_support::kEveryDayNoRotation, nullptr}); }

TEST_F(POWER_SUITE, AnIncrementalRun) { Sweep({"incremental run", true, testing_support::kEveryDayNoRotation, nullptr}); }

TEST_F(POWER_SUITE, AFullRunThatRotatesTheSet) { Sweep({"full run with rotation", true, kRotation, nullptr}); }

TEST_F(POWER_SUITE, ARunThatStartsNewBlobFiles) {
    Sweep({"run starting new blob files", true, testing_support::kEveryDayNoRotation, "20000"});
}

TEST_F(POWER_SUITE, ARunOfLargeFiles) {
    Sweep({"run of large files", true, testing_support::kEveryDayNoRotation, "1500000", true});
}

// A sweep takes what a cut two events before its point left as the
// checkpoints finished by then: sound only while a run makes the same events
// in the same order however fast it goes (a loaded machine, a writing thread
// that lags), so that the same event number is the same step in both runs.
TEST_F(POWER_SUITE, ASlowRunMakesTheSameEvents) {
    const Scenario scenario{"slow run", true, testing_support::kEveryDayNoRotation, "1500000", true};
    Prepare(scenario);
    if (HasFatalFailure()) return;
    const long long fast = EventsOf(scenario);
    // Slow enough for the status file, which a run rewrites a few times a
    // second, to come in between.
    EXPECT_EQ(EventsOf(scenario, {{"KELDRA_TEST_PAUSE_PER_FILE_MS", "4"}}), fast);
}

#ifndef KELDRA_POWER_LONG
// A long sweep's runs outgrow the log, which is renamed Keldra.1 in the
// middle of a run: that run's lines are still all read, from both files.
TEST_F(PowerLossTest, ARunWhoseLogRotatesIsReadWhole) {
    WriteSettings({SelectionOf(source)});
    Write(first_, kFirstTimes);
    ASSERT_TRUE(Run().Has("Job 'Daily' finished"));
    // Just short of the limit: the run's first line passes it, and the next
    // one starts a new log.
    const std::string log = LogText();
    WriteFile(home / "Keldra.log", log + std::string(kLogRotationLimit - 40 - log.size(), 'x') + "\r\n");
    const JobRun run = Run();
    EXPECT_TRUE(FileExists(home / "Keldra.1"));
    EXPECT_TRUE(run.Has("Job 'Daily' starting")) << run.Text();
    EXPECT_TRUE(run.Has("Job 'Daily' finished")) << run.Text();
}
#endif

// keldra-tool writing into a directory of its own while the power fails:
// the set it reads stays as it was, and the command tried again succeeds.
class PowerLossToolTest : public PowerLossTest {
protected:
    // The set of a first and a second run; `out` is the tool's directory.
    void Prepare() {
        PowerLossTest::Prepare({"tool", true, testing_support::kEveryDayNoRotation, "20000"});
        ASSERT_TRUE(Run().Has("Job 'Daily' finished"));
        versions_ = Versions();
        fs::create_directories(out_);
    }

    ProcessResult Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& power = {}) {
        return RunInHome(KELDRA_TOOL_BINARY, args, power);
    }

    long long EventsOf(const std::vector<std::string>& args) {
        const std::string count = home / "events";
        const ProcessResult done = Tool(args, {{"KELDRA_TEST_POWER_SCOPE", out_}, {"KELDRA_TEST_POWER_COUNT", count}});
        EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
        return std::atoll(ReadFile(count).c_str());
    }

    // Cuts the power of the command `args` at every event (up to `most`),
    // and calls `check` after each cut with its description.
    void Sweep(const std::vector<std::string>& args, const std::function<void(const std::string&)>& check) {
        const long long events = EventsOf(args);
        ASSERT_GT(events, 3);
        const int count = FromEnvironment("KELDRA_POWER_POINTS", kDefaultPoints) * 2;
        const unsigned seed = static_cast<unsigned>(FromEnvironment("KELDRA_POWER_SEED", 20261221));
        std::fprintf(stderr, "%s: %lld events, %d points, seed %u\n", args[0].c_str(), events, count, seed);
        for (int n = 0; n < count; ++n) {
            const long long point = 1 + events * n / count;
            const unsigned cutSeed = seed + static_cast<unsigned>(n);
            const std::string what = args[0] + ": power cut at event " + std::to_string(point) + " of " +
                                     std::to_string(events) + ", seed " + std::to_string(cutSeed);
            fs::remove_all(out_);
            fs::create_directories(out_);
            Tool(args, {{"KELDRA_TEST_POWER_SCOPE", out_},
                        {"KELDRA_TEST_POWER_CUT_AT", std::to_string(point)},
                        {"KELDRA_TEST_POWER_SEED", std::to_string(cutSeed)}});
            EXPECT_EQ(Versions(), versions_) << what << ": the set read is as it was";
            check(what);
            if (HasFailure()) return;
        }
    }

    std::set<std::string> versions_;
    const std::string out_ = home / "out";
};

#ifdef KELDRA_POWER_LONG
class PowerLossToolLongTest : public PowerLossToolTest {};
#define TOOL_SUITE PowerLossToolLongTest
#else
#define TOOL_SUITE PowerLossToolTest
#endif

// A salvage cut short leaves its set whole under its name or not at all,
// and the salvage tried again makes it whole.
TEST_F(TOOL_SUITE, ASalvageThatLosesPower) {
    Prepare();
    if (HasFatalFailure()) return;
    const std::string copy = out_ + "/Daily_catalog.kdb";
    Sweep({"salvage", CatalogPath(), out_}, [&](const std::string& what) {
        const bool placed = fs::exists(copy);
        if (!placed) {
            const ProcessResult again = Tool({"salvage", CatalogPath(), out_});
            EXPECT_EQ(again.exitCode, 0) << what << "\n" << again.out << again.err;
        }
        EXPECT_EQ(SetProblems(copy), "") << what << (placed ? " (the set the cut left)" : "");
        std::set<std::string> salvaged;
        for (const StoredVersion& version : ReadBackupSet(copy))
            if (version.problem.empty())
                salvaged.insert(version.file + " (RecId " + std::to_string(version.row.recId) + ", CRC " +
                                std::to_string(version.contentsCrc) + ")");
        EXPECT_EQ(salvaged, versions_) << what;
    });
}

// A compaction cut short changes nothing of the set it reads, and the
// compaction tried again makes a sound table.
TEST_F(TOOL_SUITE, ACompactionThatLosesPower) {
    Prepare();
    if (HasFatalFailure()) return;
    const std::string table = out_ + "/compacted.kdb";
    Sweep({"compact", CatalogPath(), table}, [&](const std::string& what) {
        const ProcessResult again = Tool({"compact", CatalogPath(), table});
        EXPECT_EQ(again.exitCode, 0) << what << "\n" << again.out << again.err;
        EXPECT_EQ(JoinedLines(recordstore::CheckTable(table.c_str())), "") << what;
        const JobRun next = Run();
        EXPECT_TRUE(next.Has("Job 'Daily' finished")) << what << "\n" << next.Text();
    });
}

}  // namespace
