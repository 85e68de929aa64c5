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
#include <map>
#include <random>

#include "engine/backup_engine.h"
#include "engine/backup_set_check.h"
#include "tests/e2e/backup_job_fixture.h"

namespace fs = std::filesystem;
using testing_support::JobRun;
using testing_support::JoinedLines;
using testing_support::ReadFile;
using testing_support::SetModifyTime;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

#ifdef KELDRA_POWER_LONG
constexpr int kDefaultPoints = 130;
#else
constexpr int kDefaultPoints = 8;
#endif

constexpr int kKilled = 128 + 9;
constexpr long kFirstTimes = 1700000000;   // November 2023
constexpr long kSecondTimes = 1750000000;  // June 2025

platform::SystemTime FirstCutOff() {
    platform::SystemTime t;
    t.year = 2024;
    t.month = 6;
    t.day = 1;
    return t;
}

int FromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

void IgnoreLog(const char*, ...) {}

std::string Noise(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

using Tree = std::map<std::string, std::string>;  // relative path to contents

const char* const kRotation =
    "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=1\n";

// One kind of run that loses power: where it starts and how it runs.
struct Scenario {
    const char* what;
    bool fromFirstRun;       // starts on the first run's set (else on an empty directory)
    const char* schedule;    // the job's schedule
    const char* blobRowLimit;  // a small limit starts new blob files often
};

class PowerLossTest : public testing_support::BackupJobTest {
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

    // Writes what differs, with last-write times from `base` on.
    void Write(const Tree& tree, long base) {
        for (const auto& [name, contents] : tree) {
            const std::string path = source + "/" + name;
            if (fs::exists(path) && ReadFile(path) == contents) continue;
            fs::create_directories(fs::path(path).parent_path());
            WriteFile(path, contents);
            SetModifyTime(path, base + static_cast<long>(contents.size()));
        }
    }

    static void CopyDirectory(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from))
            fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
    }

    // The backup directory and the source as the scenario starts.
    void Prepare(const Scenario& scenario) {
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
        if (scenario.blobRowLimit) runEnvironment["KELDRA_TEST_BLOB_ROW_LIMIT"] = scenario.blobRowLimit;
        JobRun run = Run();
        runEnvironment.clear();
        return run;
    }

    // The events of the run in the backup directory.
    long long EventsOf(const Scenario& scenario) {
        CopyDirectory(saved_.path(), backup);
        const std::string count = home / "events";
        const JobRun run = RunWith(scenario, {{"KELDRA_TEST_POWER_SCOPE", backup}, {"KELDRA_TEST_POWER_COUNT", count}});
        EXPECT_TRUE(run.Has("Job 'Daily' finished")) << run.Text();
        return std::atoll(ReadFile(count).c_str());
    }

    Tree Restore(const platform::SystemTime& cutOff, const std::string& catalog) {
        TempDir target;
        BackupEngine engine(IgnoreLog);
        engine.SetCatalogPath(catalog);
        engine.SetRestoreParameters(false, true, target.path(), cutOff);
        engine.RestoreSelections().Add(Stored(source) + "\\");
        engine.RestoreRun();
        Tree restored;
        const std::string root = target.path() + source;
        if (!fs::exists(root)) return restored;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                restored[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
        return restored;
    }

    static std::string Differences(const Tree& got, const Tree& expected) {
        std::string text;
        for (const auto& [name, contents] : expected) {
            const auto found = got.find(name);
            if (found == got.end()) text += "missing " + name + "\n";
            else if (found->second != contents) text += "differs " + name + "\n";
        }
        for (const auto& entry : got)
            if (!expected.count(entry.first)) text += "extra " + entry.first + "\n";
        return text;
    }

    std::string SetProblems(const std::string& catalog) {
        std::string problems = JoinedLines(CheckBackupSet(catalog));
        const DataCheckResult data = CheckBackupSetData(catalog, nullptr);
        return problems + JoinedLines(data.problems);
    }

    // What the cut left, then the next run.
    void ExpectRecovered(const Scenario& scenario, const std::string& point) {
        const bool rotated = scenario.schedule == kRotation;
        const std::string copy = backup + "/backup/Daily_catalog.kdb";
        if (!stored_.empty()) {
            // The last checkpoint's versions: in the set, or in the copy a rotation made.
            std::string lost = Differences(Restore(FirstCutOff(), CatalogPath()), stored_);
            if (rotated && !lost.empty()) lost = Differences(Restore(FirstCutOff(), copy), stored_);
            EXPECT_EQ(lost, "") << point;
        }
        if (fs::exists(CatalogPath()))
            for (const auto& [name, contents] : Restore(platform::GetLocalTime(), CatalogPath())) {
                const bool whole = contents == current_[name] || (stored_.count(name) && contents == stored_[name]);
                EXPECT_TRUE(whole) << point << ": " << name << " is neither version";
            }
        const JobRun next = RunWith(scenario, {});
        EXPECT_EQ(next.exitCode, 0) << point << "\n" << next.Text();
        EXPECT_TRUE(next.Has("Job 'Daily' finished")) << point << "\n" << next.Text();
        EXPECT_EQ(next.Text().find("damaged"), std::string::npos) << point << "\n" << next.Text();
        EXPECT_EQ(SetProblems(CatalogPath()), "") << point;
        EXPECT_EQ(Differences(Restore(platform::GetLocalTime(), CatalogPath()), current_), "") << point;
        if (!rotated && !stored_.empty()) {
            EXPECT_EQ(Differences(Restore(FirstCutOff(), CatalogPath()), stored_), "") << point;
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
            ExpectRecovered(scenario, what);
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

}  // namespace
