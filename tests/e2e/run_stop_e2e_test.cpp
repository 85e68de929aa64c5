// A running keldra -J 1 as others see it: its status file, a clean stop by
// signal or stop file, and its progress line on a terminal.
#include <csignal>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "engine/backup/run_status.h"
#include "tests/e2e/backup_job_fixture.h"

namespace testing_support {
namespace {

// Watches a keldra run from outside while it works. The fixture writes forty small files and
// selects them, then a run slowed by a pause per file goes on in the background, which leaves
// about 40 x 50 ms = 2 s to act in. Tests poll the status file until the run is under way, and
// only then inspect it or stop it. After the process has ended they compare status, log and stored
// set. The last test uses a normal run on a pseudo-terminal to see the progress line.
constexpr int kFiles = 40;

class RunStopTest : public BackupJobTest {
protected:
    RunStopTest() {
        // Gives f100.txt to f139.txt with 1000 to 1039 bytes, 40780 in total. The terminal test
        // expects this as 39.8 KB (40780 / 1024), so a change of count or sizes must be carried
        // over there. The letters repeat after 26 files, but the lengths differ, so no two files
        // are equal.
        for (int i = 0; i < kFiles; ++i)
            WriteFile(source + "/f" + std::to_string(100 + i) + ".txt",
                      std::string(1000 + i, static_cast<char>('a' + i % 26)));
        WriteSettings({SelectionOf(source)});
    }
    std::string StatusPath() const { return backup + "/Daily.status"; }
    // An absent file is read as empty text and the parse result is ignored, because polling may
    // begin before the run has written its first status.
    RunStatus Status() const {
        RunStatus status;
        ParseRunStatus(FileExists(StatusPath()) ? ReadFile(StatusPath()) : "", status);
        return status;
    }
    // keldra -J 1, a file every 50 ms.
    std::unique_ptr<BackgroundProcess> StartSlowRun() {
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string>{KeldraBinary(), "-J", "1"},
            std::map<std::string, std::string>{{"KELDRA_HOME", home.path()},
                                               {"XDG_CONFIG_HOME", home / "config"},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""},
                                               {"KELDRA_SCHEDULER", "dir:" + home / "tasks"},
                                               {"KELDRA_TEST_PAUSE_PER_FILE_MS", "50"}});
    }
    // Waits until the status file shows the run with at least `files` seen.
    bool WaitForFilesSeen(uint64_t files) {
        // Gives up after 400 x 25 ms, about 10 s of sleeping.
        for (int i = 0; i < 400; ++i) {
            const RunStatus s = Status();
            // Both values come from one read of the file. A run that has already ended does not
            // count, however many files it saw, so a missed window fails the test instead of
            // passing it.
            if (s.state == kRunRunning && s.filesSeen >= files) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Returns both output streams joined, for use in failure messages. The exit code is written
    // through the pointer unchecked, so it must not be null.
    std::string Tool(const std::vector<std::string>& args, int* exitCode) {
        std::vector<std::string> argv = {KELDRA_TOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv, {{"KELDRA_HOME", home.path()},
                                                  {"XDG_CONFIG_HOME", home / "config"}});
        *exitCode = r.exitCode;
        return r.out + r.err;
    }
};

TEST_F(RunStopTest, TheStatusFileFollowsTheRunAndKeepsItsTotals) {
    auto run = StartSlowRun();
    ASSERT_TRUE(WaitForFilesSeen(2));
    RunStatus during = Status();
    EXPECT_EQ(during.job, "Daily");
    // Ties the status file to the process started here.
    EXPECT_EQ(during.pid, run->Pid());
    EXPECT_EQ(during.source, Stored(source));
    EXPECT_EQ(during.current.rfind(Stored(source) + "\\f", 0), 0u) << during.current;
    EXPECT_GT(during.started, 0);
    EXPECT_EQ(during.previousFilesSeen, 0u);  // no run before
    struct stat info {};
    ASSERT_EQ(stat(StatusPath().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = ReadFile(StatusPath());
    EXPECT_EQ(text.find("password"), std::string::npos);

    ASSERT_EQ(run->Wait(60), 0);
    const RunStatus after = Status();
    EXPECT_EQ(after.state, kRunFinished);
    EXPECT_EQ(after.filesSeen, static_cast<uint64_t>(kFiles));
    EXPECT_EQ(after.filesStored, static_cast<uint64_t>(kFiles));
    EXPECT_EQ(after.filesSkipped, 0u);
    EXPECT_GT(after.bytesStored, 40000u);
    EXPECT_EQ(run->Err(), "") << "no progress line when standard error is no terminal";

    // The next run starts from the totals of this one, and sees only
    // unchanged files.
    const JobRun second = Run();
    ASSERT_EQ(second.exitCode, 0);
    const RunStatus next = Status();
    EXPECT_EQ(next.state, kRunFinished);
    EXPECT_EQ(next.previousFilesSeen, static_cast<uint64_t>(kFiles));
    // The second run has replaced the status file by now, so the comparison needs the copy taken
    // in `after`.
    EXPECT_EQ(next.previousBytesSeen, after.bytesSeen);
    EXPECT_EQ(next.filesStored, 0u);
    EXPECT_EQ(next.filesSkipped, static_cast<uint64_t>(kFiles));
}

// SIGTERM, SIGINT or the stop file end the run after the file it stores:
// exit 0, the log line and totals, and a set that verifies and restores
// what it stored; the next run stores the rest.
TEST_F(RunStopTest, AStopEndsTheRunCleanly) {
    // Signal 0 marks the case that stops the run through the file.
    const struct {
        const char* how;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"stop file", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case needs an empty set, or the files stored by the case before would be skipped as
        // unchanged.
        RemoveTree(backup);
        MakeDirectories(backup);
        // A stop file left from before the run is not meant for it.
        WriteFile(backup + "/Daily.stop", "");
        // The log grows across the three cases. Its length before the run lets the checks below
        // look at this run's lines only.
        const size_t logBefore = FileExists(home / "Keldra.log") ? ReadFile(home / "Keldra.log").size() : 0;
        auto run = StartSlowRun();
        // Also shows that the old stop file did not end the run at its start.
        ASSERT_TRUE(WaitForFilesSeen(3));
        if (c.signal != 0) ASSERT_TRUE(run->Signal(c.signal));
        else WriteFile(backup + "/Daily.stop", "");
        ASSERT_EQ(run->Wait(60), 0);
        // Holds for the signal cases too, where the only stop file was the old one: the run clears
        // it, so none is left for the next run.
        EXPECT_FALSE(FileExists(backup + "/Daily.stop"));

        const std::string log = ReadFile(home / "Keldra.log").substr(logBefore);
        const std::string stopLine = "   Job 'Daily' stopped by the user\r\n";
        const size_t stopAt = log.find(stopLine);
        ASSERT_NE(stopAt, std::string::npos) << log;
        EXPECT_EQ(log.find("Job 'Daily' finished"), std::string::npos) << log;
        const RunStatus status = Status();
        EXPECT_EQ(status.state, kRunStopped);
        // The totals follow on the next line.
        const std::string next = log.substr(stopAt + stopLine.size());
        const std::string totals = "   " + std::to_string(status.filesStored) + " Files, ";
        // Found before the first line break means on the very next line. If the totals are
        // missing, find gives npos, the largest value, and the check fails.
        EXPECT_LT(next.find(totals), next.find('\n')) << log;

        const size_t stored = Set().size();
        EXPECT_GE(stored, 3u);
        EXPECT_LT(stored, static_cast<size_t>(kFiles));
        // In a new set each file has one version, so the rows must equal the files the status
        // claims to have stored.
        EXPECT_EQ(stored, status.filesStored);
        int exitCode = -1;
        const std::string verify = Tool({"verify", CatalogPath()}, &exitCode);
        EXPECT_EQ(exitCode, 0) << verify;
        TempDir target;
        const std::string restore =
            Tool({"restore", CatalogPath(), "--to", target.path(), Stored(source) + "\\"}, &exitCode);
        EXPECT_EQ(exitCode, 0) << restore;
        EXPECT_NE(restore.find(std::to_string(stored) + " restored, 0 skipped, 0 failed"),
                  std::string::npos)
            << restore;
        // Stored names use backslashes, so the part after the last one is the bare file name. The
        // restored copy lies below the target under the full source path.
        for (const StoredVersion& v : Set()) {
            const std::string name = v.file.substr(v.file.rfind('\\') + 1);
            EXPECT_EQ(ReadFile(target.path() + source + "/" + name), ReadFile(source + "/" + name));
        }

        const JobRun rest = Run();
        ASSERT_EQ(rest.exitCode, 0);
        EXPECT_TRUE(rest.Has("Job 'Daily' finished")) << rest.Text();
        // Exactly forty: the rest was added, and the files stored before the stop did not get a
        // second version.
        EXPECT_EQ(Set().size(), static_cast<size_t>(kFiles));
    }
}

TEST_F(RunStopTest, ATerminalShowsOneProgressLine) {
    if (!FileExists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) for a terminal";
    // script hands the command to a shell, so the quotes keep a path with blanks in one piece.
    const std::string command = "'" + KeldraBinary() + "' -J 1";
    // -e passes on the exit code of keldra, -q drops script's own messages, and the typescript
    // goes to /dev/null.
    const ProcessResult run = RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"},
                                         {{"KELDRA_HOME", home.path()},
                                          {"XDG_CONFIG_HOME", home / "config"},
                                          {"DISPLAY", ""},
                                          {"WAYLAND_DISPLAY", ""},
                                          {"KELDRA_SCHEDULER", "dir:" + home / "tasks"}});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Carriage return and erase-to-end redraw the line in place. The count of 0 shows that it
    // appears before the first file is done.
    EXPECT_NE(run.out.find("\r\033[K0 files seen, 0 stored"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("40 files seen, 40 stored"), std::string::npos) << run.out;
    // Cleared at the end for the one summary line, the only line break.
    const std::string summary = "\r\033[KJob 'Daily' finished: stored 40 files (39.8 KB), unchanged 0, left out 0, in ";
    const size_t at = run.out.find(summary);
    ASSERT_NE(at, std::string::npos) << run.out;
    // The first line break is also the last character, so progress updates never started a new
    // line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    // The duration varies, so only its unit is checked. The terminal turns the line feed into
    // \r\n.
    EXPECT_EQ(run.out.substr(run.out.size() - 4), " s\r\n") << run.out;
}

}  // namespace
}  // namespace testing_support
