// A job that keeps three full sets, run through several fulls by the real
// binary: keldra-tool lists the sets by date, and a restore as of a time in
// an old set brings back that set's version.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/ini_file.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// Every run a full, each rotating the set.
const char* const kFullEveryRun =
    "FullType=0\nFullDays=1\nIncrementalType=0\nIncrementalDays=1\nMakeBackupOfLastFull=1\n";

// Each run's contents, of a length of its own.
std::string Version(int run) { return "version " + std::to_string(run) + std::string(run, '.'); }

// The local time now as the tool prints it.
std::string LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

struct ListedSet {
    std::string kind, first, last, catalog;
};

class KeptSetsTest : public BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }

    std::vector<ListedSet> Sets() {
        const ProcessResult listed = Tool({"sets", CatalogPath()});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::vector<ListedSet> sets;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            ListedSet set;
            std::string rows;
            std::getline(fields, set.kind, '\t');
            std::getline(fields, set.first, '\t');
            std::getline(fields, set.last, '\t');
            std::getline(fields, rows, '\t');
            std::getline(fields, set.catalog, '\t');
            sets.push_back(set);
        }
        return sets;
    }
    // The file as a restore as of `moment` writes it into a fresh directory.
    std::string RestoredAsOf(const std::string& moment, std::string* note = nullptr) {
        const std::string target = home / ("restored" + std::to_string(++restores_));
        MakeDirectories(target);
        std::vector<std::string> args = {"restore", CatalogPath(), "--to", target, source + "/"};
        if (!moment.empty()) args.insert(args.end(), {"--as-of", moment});
        const ProcessResult restored = Tool(args);
        EXPECT_EQ(restored.exitCode, 0) << restored.err;
        if (note) *note = restored.err;
        const std::string file = target + source + "/a";
        return FileExists(file) ? ReadFile(file) : "(none)";
    }

private:
    int restores_ = 0;
};

TEST_F(KeptSetsTest, ListsTheKeptSetsByDateAndRestoresAsOfATimeInAnOldOne) {
    WriteSettings({SelectionOf(source)}, kFullEveryRun);
    ASSERT_TRUE(platform::WriteProfileString(home / "keldra.ini", "Job1", "KeepFullSets", "3"));
    const long day = 24 * 3600;
    const long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    std::vector<std::pair<std::string, std::string>> runTimes;  // each run's start and end
    for (int run = 1; run <= 4; ++run) {
        WriteFile(source + "/a", Version(run));
        // Each version modified well before any moment the test asks for.
        SetModifyTime(source + "/a", now - (5 - run) * day);
        // Runs in seconds of their own: moments are typed to the second.
        if (run > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string start = LocalNow();
        ASSERT_EQ(Run().exitCode, 0) << run;
        runTimes.emplace_back(start, LocalNow());
    }

    const std::vector<ListedSet> sets = Sets();
    ASSERT_EQ(sets.size(), 3u) << "the current set and two kept ones";
    EXPECT_EQ(sets[0].kind, "current");
    EXPECT_EQ(sets[0].catalog, CatalogPath());
    EXPECT_EQ(sets[1].kind, "kept");
    EXPECT_EQ(sets[1].catalog, backup + "/backup/Daily_catalog.kdb");
    EXPECT_EQ(sets[2].kind, "kept");
    EXPECT_EQ(sets[2].catalog.rfind(backup + "/backup.", 0), 0u) << sets[2].catalog;
    // Newest first, each the span of its full's run; the first run's set is gone.
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto& [start, end] = runTimes[3 - i];
        EXPECT_LE(start, sets[i].first) << i;
        EXPECT_LE(sets[i].first, sets[i].last) << i;
        EXPECT_LE(sets[i].last, end) << i;
        if (i > 0) {
            EXPECT_LT(sets[i].last, sets[i - 1].first) << i;
        }
    }

    std::string note;
    EXPECT_EQ(RestoredAsOf(sets[2].last, &note), Version(2));
    EXPECT_NE(note.find(sets[2].catalog), std::string::npos) << "the tool names the kept set: " << note;
    EXPECT_EQ(RestoredAsOf(sets[1].first), Version(3));
    EXPECT_EQ(RestoredAsOf(sets[0].first, &note), Version(4));
    EXPECT_EQ(note.find("kept set"), std::string::npos) << note;
    EXPECT_EQ(RestoredAsOf(""), Version(4));

    // list reads the same set as the restore.
    const ProcessResult listed = Tool({"list", CatalogPath(), source + "/", "--as-of", sets[2].last});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(source + "/a\t" + std::to_string(Version(2).size()) + "\t"), std::string::npos)
        << listed.out;
    // A kept set named itself is read as it is.
    const ProcessResult kept = Tool({"list", sets[1].catalog, source + "/", "--as-of", sets[2].last});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
}

}  // namespace
