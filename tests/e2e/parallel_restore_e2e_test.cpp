// The restore on several threads: the same tree and the same log as on one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/e2e/backup_job_fixture.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// What a restore sets of everything below `root`: type and mode, the
// modification time (of directories too unless `directoryTimes` is off),
// and the bytes or the link text.
std::string Describe(const std::string& root, bool directoryTimes = true) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        std::ostringstream line;
        // Times are kept to 100 ns.
        line << entry.path().lexically_relative(root).string() << " " << std::oct << st.st_mode
             << std::dec;
        if (directoryTimes || !S_ISDIR(st.st_mode))
            line << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec / 100;
        if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(entry.path()).string();
        else if (S_ISREG(st.st_mode)) line << " " << std::hash<std::string>{}(ReadFile(entry.path()));
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class ParallelRestoreTest : public BackupJobTest {
protected:
    // Flips a byte amid the stored bytes of `file`: its worker finds the
    // damage and logs it.
    void DamageStoredBytes(const std::string& file) {
        for (const StoredVersion& version : Set()) {
            if (version.file != Stored(file) || version.storedBytes.size() < 8) continue;
            for (int number = 1; FileExists(backup + "/Daily_files" + std::to_string(number) + ".kdb"); ++number) {
                const std::string path = backup + "/Daily_files" + std::to_string(number) + ".kdb";
                std::string blob = ReadFile(path);
                const size_t at = blob.find(version.storedBytes);
                if (at == std::string::npos) continue;
                blob[at + version.storedBytes.size() / 2] ^= 0x55;
                WriteFile(path, blob);
                return;
            }
        }
        ADD_FAILURE() << "no stored bytes of " << file;
    }
    ProcessResult Restore(const std::string& target) {
        return RunInHome(KELDRA_TOOL_BINARY, {"restore", CatalogPath(), "--to", target, Stored(source) + "\\"});
    }
    // The log lines written since the last call, without time stamps, the
    // target directory named "<target>".
    std::vector<std::string> NewLogLines(const std::string& target) {
        const std::string log = LogText();
        std::istringstream text(log.substr(std::min(logSeen_, log.size())));
        logSeen_ = log.size();
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line = line.substr(std::min<size_t>(26, line.size()));
            for (size_t at; (at = line.find(target)) != std::string::npos;) line.replace(at, target.size(), "<target>");
            lines.push_back(line);
        }
        return lines;
    }

    size_t logSeen_ = 0;
};

}  // namespace

TEST_F(ParallelRestoreTest, ManyThreadsRestoreTheSameTreeAndLogAsOne) {
    // A pristine tree: nested and empty directories with their own modes,
    // links, many small files, a file of several blocks and one larger than
    // what is read ahead for a worker.
    const std::string tree = source + "/tree";
    MakeDirectories(tree + "/docs/deep/deeper");
    MakeDirectories(tree + "/empty");
    MakeDirectories(tree + "/docs/private");
    MakeDirectories(tree + "/big");
    WriteFile(tree + "/docs/report.txt", TextBytes(40000, 1));
    WriteFile(tree + "/docs/deep/deeper/notes.txt", TextBytes(300, 2));
    WriteFile(tree + "/docs/private/key.txt", "secret");
    WriteFile(tree + "/docs/empty.txt", "");
    WriteFile(tree + "/docs/run.sh", "#!/bin/sh\n");
    chmod((tree + "/docs/private/key.txt").c_str(), 0640);
    chmod((tree + "/docs/run.sh").c_str(), 0755);
    WriteFile(tree + "/big/blocks.txt", TextBytes(9 * 524288 + 1234, 3));
    WriteFile(tree + "/big/noise.bin", NoiseBytes(5 << 20, 4));
    for (int d = 0; d < 5; ++d) {
        MakeDirectories(tree + "/many" + std::to_string(d));
        for (int f = 0; f < 200; ++f)
            WriteFile(tree + "/many" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                      TextBytes(static_cast<size_t>(f * 17 % 3000), static_cast<unsigned>(d * 1000 + f)));
    }
    ASSERT_EQ(symlink("report.txt", (tree + "/docs/to-report").c_str()), 0);
    ASSERT_EQ(symlink("no/such/place", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("docs/deep", (tree + "/to-deep").c_str()), 0);
    // Rows whose targets stand in the way, among files in flight.
    const std::string mixed = source + "/mixed";
    for (int d = 0; d < 3; ++d) {
        MakeDirectories(mixed + "/m" + std::to_string(d));
        for (int f = 0; f < 200; ++f)
            WriteFile(mixed + "/m" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", TextBytes(500, static_cast<unsigned>(f)));
    }
    // The directories' times last, after what went into them.
    long seconds = 1700000000;
    for (const std::string& directory : {tree + "/docs/deep/deeper", tree + "/docs/deep", tree + "/docs/private",
                                         tree + "/docs", tree + "/empty", tree + "/big", tree + "/many3"})
        SetModifyTime(directory, seconds += 3600);
    chmod((tree + "/docs/private").c_str(), 0700);
    chmod((tree + "/empty").c_str(), 0750);
    // Rows go on in the next blob files.
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "100000"}};
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    NewLogLines(home.path());
    // Two files whose stored bytes are damaged: their workers log it.
    std::string expected = Describe(tree);
    for (const char* damaged : {"/many1/f120.txt", "/many3/f7.txt"}) {
        DamageStoredBytes(tree + damaged);
        const size_t line = expected.find(std::string(damaged + 1) + " ");
        ASSERT_NE(line, std::string::npos);
        expected.erase(line, expected.find('\n', line) + 1 - line);
    }

    std::vector<std::vector<std::string>> logs;
    std::vector<std::string> trees, outputs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation,
                      "[Options]\nThreads=" + std::to_string(threads) + "\n");
        const std::string target = home / ("to" + std::to_string(threads));
        const std::string below = target + source;
        // A directory where a file goes, a file where a directory goes, and
        // a file that is kept (no overwriting).
        MakeDirectories(below + "/mixed/m0/f100.txt");
        MakeDirectories(below + "/mixed/m2");
        WriteFile(below + "/mixed/m1", "in the way");
        WriteFile(below + "/mixed/m2/f10.txt", "kept");
        for (const char* obstacle : {"/mixed/m1", "/mixed/m2/f10.txt"}) SetModifyTime(below + obstacle, 1600000000);

        const ProcessResult run = Restore(target);
        outputs.push_back(run.out);
        logs.push_back(NewLogLines(target));
        // Directories made without a row, or there before, get no stored times.
        trees.push_back(Describe(target, false));
        for (const char* damaged : {"/many1/f120.txt", "/many3/f7.txt"})
            EXPECT_FALSE(FileExists(below + "/tree" + damaged));
        EXPECT_EQ(Describe(below + "/tree"), expected);
        EXPECT_EQ(ReadFile(below + "/mixed/m2/f10.txt"), "kept");
        EXPECT_EQ(ReadFile(below + "/mixed/m2/f11.txt"), TextBytes(500, 11));
    }
    const std::string text = [&] {
        std::string all;
        for (const std::string& line : logs[0]) all += line + "\n";
        return all;
    }();
    EXPECT_NE(text.find("m0/f100.txt (21, "), std::string::npos) << text;
    EXPECT_NE(text.find("m1 is not a directory"), std::string::npos) << text;
    EXPECT_NE(text.find("many1\\f120.txt: damaged zlib stream"), std::string::npos) << text;
    EXPECT_NE(text.find("Restore finished: 1406 files restored, 1 skipped, 204 failed"), std::string::npos) << text;
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(trees[1], trees[0]);
}
