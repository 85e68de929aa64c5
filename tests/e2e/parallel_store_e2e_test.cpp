// The store path on several threads: the same set and log as on one thread,
// and large files compressed in blocks that read back as the file.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// Words with repeats far apart and some noise: compressible, not trivially.
std::string NoisyTextBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        if (random() % 40 == 0) text.push_back(static_cast<char>(random()));
        else text += "word" + std::to_string(random() % 3000) + ' ';
    }
    text.resize(size);
    return text;
}

std::string Threads(int threads) { return "[Options]\nThreads=" + std::to_string(threads) + "\n"; }

}  // namespace

TEST_F(BackupJobTest, ManyThreadsStoreTheSameSetAndLogAsOne) {
    // Sizes around the piece and block boundaries; none above one block.
    const size_t sizes[] = {0, 1, 100, 32767, 32768, 32769, 65536, 100000, 524287, 524288};
    for (int d = 0; d < 4; ++d) {
        MakeDirectories(source + "/dir" + std::to_string(d));
        for (int i = 0; i < 60; ++i) {
            const size_t size = i < 10 ? sizes[i] : static_cast<size_t>(200 + 97 * i * (d + 1));
            WriteFile(source + "/dir" + std::to_string(d) + "/file" + std::to_string(i) + ".txt",
                      NoisyTextBytes(size, static_cast<unsigned>(d * 100 + i)));
        }
        // Links and special files are the writer's own work among the files.
        mkfifo((source + "/dir" + std::to_string(d) + "/file30.fifo").c_str(), 0644);
        symlink("file1.txt", (source + "/dir" + std::to_string(d) + "/file31.link").c_str());
    }
    WriteFile(source + "/dir2/packed.zip", NoisyTextBytes(300000, 9));
    WriteFile(source + "/dir3/empty.zip", "");
    // Files the run cannot open: lines the writer logs, among the walk's.
    for (const char* name : {"/dir0/file5.txt", "/dir1/file12.txt", "/dir3/file40.txt"})
        chmod((source + name).c_str(), 0);
    // The run goes as an unprivileged user, for whom mode 0 means no access.
    chmod(home.path().c_str(), 0777);
    chmod(source.c_str(), 0777);

    std::vector<std::vector<std::string>> logs;
    std::vector<std::vector<CatalogEntry>> rows;
    std::vector<std::string> blobs;
    // Rows continue across blob files in both runs alike.
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "100000"}};
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        chmod(backup.c_str(), 0777);
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, Threads(threads));
        chmod((home / "keldra.ini").c_str(), 0644);
        const JobRun run = Run({"-J", "1"}, 65534);
        if (run.exitCode == 126 || run.exitCode == 127)
            GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
        ASSERT_EQ(run.exitCode, 3) << run.Text();
        ASSERT_TRUE(run.Has("Problem opening file: " + Stored(source) + "\\dir1\\file12.txt")) << run.Text();
        const std::vector<StoredVersion> set = Set();
        ASSERT_EQ(set.size(), 4u * 60u + 2u - 3u + 4u + 4u);
        ExpectNewVersionsMatchFiles(set, 0);
        logs.push_back(run.messages);
        rows.push_back(RowsWithoutRunTimes(AllRows()));
        std::string all;
        for (int number = 1; FileExists(backup + "/Daily_files" + std::to_string(number) + ".kdb"); ++number)
            all += ReadFile(backup + "/Daily_files" + std::to_string(number) + ".kdb") + "|";
        EXPECT_GT(std::count(all.begin(), all.end(), '|'), 2) << "rows continued in further blob files";
        blobs.push_back(all);
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_TRUE(SameRows(rows[1], rows[0])) << "the catalog rows differ";
    EXPECT_TRUE(blobs[1] == blobs[0]) << "the blob files differ";
}

TEST_F(BackupJobTest, ALargeFileIsCompressedInBlocksThatReadBackAsTheFile) {
    // Block-sized and odd-sized large files, then small ones after them.
    WriteFile(source + "/a-large.txt", NoisyTextBytes(9 * 524288 + 1234, 1));
    WriteFile(source + "/b-ten-blocks.txt", NoisyTextBytes(10 * 524288, 2));
    WriteFile(source + "/c-small.txt", NoisyTextBytes(5000, 3));
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, Threads(3));
    // Blocks go on in the next blob file when a row is full.
    runEnvironment = {{"KELDRA_TEST_BLOB_ROW_LIMIT", "60000"}};

    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 3u);
    ExpectNewVersionsMatchFiles(set, 0);
    uint64_t stored = 0;
    for (const StoredVersion& version : set) {
        EXPECT_EQ(version.row.compressed, 1);
        EXPECT_EQ(uint64_t{version.row.compressedSize}, version.storedBytes.size()) << version.file;
        EXPECT_LT(uint64_t{version.row.compressedSize}, uint64_t{version.row.fileSize} / 2) << version.file;
        stored += version.row.compressedSize;
    }
    // Record ids follow the walk, whatever order the blocks finished in.
    EXPECT_EQ(VersionsOf(set, Stored(source + "/a-large.txt")).at(0).row.recId, 1);
    EXPECT_EQ(VersionsOf(set, Stored(source + "/c-small.txt")).at(0).row.recId, 3);
    EXPECT_GT(VersionsOf(set, Stored(source + "/a-large.txt")).at(0).parts, 1);
    const std::string totals = "3 Files, " + std::to_string(9 * 524288 + 1234 + 10 * 524288 + 5000) +
                               " bytes (native), " + std::to_string(stored) + " bytes (compressed)";
    EXPECT_TRUE(run.Has(totals)) << run.Text();

    // Unchanged, the run stores nothing again.
    EXPECT_TRUE(Run().Has("0 Files, 0 bytes (native), 0 bytes (compressed)"));
}

// A Threads value that is not a count is said in the log, and the run goes on
// with the number it falls back to.
TEST_F(BackupJobTest, AThreadsValueThatIsNoCountIsLogged) {
    WriteFile(source + "/a.txt", "a");
    for (const char* value : {"many", "-2", "300", "4x"}) {
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, std::string("[Options]\nThreads=") + value + "\n");
        const JobRun run = Run();
        ASSERT_EQ(run.exitCode, 0) << value << "\n" << run.Text();
        EXPECT_TRUE(run.HasPrefix(std::string("Settings: [Options] Threads=") + value +
                                  " is not a number of threads (0 for one per processor, or 1 to "
                                  "256); using "))
            << value << "\n" << run.Text();
    }
    for (int threads : {0, 3}) {
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, Threads(threads));
        const JobRun run = Run();
        EXPECT_EQ(run.Text().find("Threads="), std::string::npos) << run.Text();
    }
}
